/*
 * Passes each call straight to the platform's serial functions on the one handle `h`, with no
 * buffering or locking here.
 */
#include "link/SerialLine.h"

platform::Status SerialLine::write(const u8 *buf, std::size_t len, int stallMs)
{
    return platform::serial::writeAll(h, buf, len, stallMs);
}

platform::Status SerialLine::readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got)
{
    return platform::serial::readFor(h, buf, len, delayMs, got);
}

void SerialLine::purgeInput()
{
    platform::serial::purgeInput(h);
}

std::size_t SerialLine::outputQueued() const
{
    return platform::serial::outputQueued(h);
}

void SerialLine::purgeOutput()
{
    platform::serial::purgeOutput(h);
}

bool SerialLine::lost() const
{
    return platform::serial::hungUp(h);
}

bool SerialLine::watchLoss(std::function<void()> gone)
{
    // Held in a member so that the watch outlives this call; a repeated call makes the new watch
    // before the old one is destroyed.
    watch = platform::serial::watchHangUp(h, std::move(gone));
    return watch != nullptr;
}
