/*
 * Keeps the latest command for each setting letter, and lets one thread wait until the engine
 * reports rest or the run ends.
 */
#include "engine/SleepRest.h"

#include <chrono>
#include <cstring>

void GeneratorSettings::sent(const u8 *bytes, std::size_t len)
{
    // A zero first byte would match the terminator of letters and give an index past the last
    // letter.
    if (len == 0 || len > sizeof kept[0].bytes || bytes[0] == 0)
        return;
    if (const char *at = std::strchr(letters, bytes[0])) {
        Setting &s = kept[at - letters];
        std::memcpy(s.bytes, bytes, len);
        s.len = len;
    }
}

std::vector<std::vector<u8>> GeneratorSettings::commands() const
{
    std::vector<std::vector<u8>> all;
    for (const Setting &s : kept)
        if (s.len != 0)
            all.emplace_back(s.bytes, s.bytes + s.len);
    return all;
}

void SleepHandshake::waitForRest(int timeoutMs, const std::function<void()> &ask)
{
    std::unique_lock<std::mutex> lock(mu);
    atRest = false; // only the engine's answer to this call counts
    // Called with mu held, so ask must not itself call rested() or runOver(); another thread's
    // answer gets in once the wait releases the lock.
    ask();
    cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return atRest || over; });
}

void SleepHandshake::rested(bool rest)
{
    {
        std::lock_guard<std::mutex> lock(mu);
        atRest = rest;
    }
    cv.notify_all();
}

void SleepHandshake::runOver()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        over = true;
    }
    cv.notify_all();
}
