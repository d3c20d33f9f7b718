/*
 * Works out line time from byte counts alone. freeAt() turns the link's count into the moment the
 * port is empty, while step() compares the bytes sent since the last step with its dwell. The line
 * time that step() returns is what ended() later takes to count the step as late.
 */
#include "engine/LineTime.h"

#include "platform/SerialPort.h"

#include <algorithm>
#include <cstdio>

void LineTime::startCounting(std::uint64_t linkBytes)
{
    linkCounted = linkBytes;
    lineFreeNs = -1;
}

std::int64_t LineTime::freeAt(std::uint64_t linkBytes, std::int64_t fromUs)
{
    const std::uint64_t written = linkBytes - linkCounted;
    linkCounted = linkBytes;
    // New bytes queue behind those still leaving; after an idle gap they start at fromUs instead
    // of in the past.
    if (written != 0)
        lineFreeNs = std::max(lineFreeNs, fromUs * 1000) + static_cast<std::int64_t>(written) * platform::serial::byteNs;
    // Rounded up, so the line is not reported free too early: 1001 ns gives 2 us.
    return lineFreeNs < 0 ? -1 : (lineFreeNs + 999) / 1000;
}

std::int64_t LineTime::step(std::int64_t millis, unsigned int line)
{
    const std::uint64_t bytes = bytesSent - bytesAtStep;
    bytesAtStep = bytesSent;
    const std::int64_t lineUs = static_cast<std::int64_t>(bytes) * platform::serial::byteNs / 1000;
    if (starting || lineUs <= millis * 1000)
        return lineUs;
    // A line's steps mostly come one after another: its entry is the last one.
    auto s = !slow.empty() && slow.back().line == line
                 ? slow.end() - 1
                 : std::find_if(slow.begin(), slow.end(), [&](const SlowLine &l) { return l.line == line; });
    if (s == slow.end()) {
        // Beyond the cap a new line goes unlisted, but its time is still returned, so ended() can
        // count the step.
        if (slow.size() >= maxSlowLines)
            return lineUs;
        // Bytes and dwell stay those of this first slow step; the step count and excess start at 0
        // and are added below.
        slow.push_back({line, static_cast<std::size_t>(bytes), millis, 0, 0});
        s = slow.end() - 1;
    }
    ++s->steps;
    s->extraUs += lineUs - millis * 1000;
    return lineUs;
}

void LineTime::ended(std::int64_t millis, std::int64_t lineUs)
{
    if (starting || lineUs <= millis * 1000)
        return;
    ++late;
    lateTotalUs += lineUs - millis * 1000;
}

std::string slowLineText(const SlowLine &s)
{
    const double lineMs = static_cast<double>(s.bytes) * platform::serial::byteNs / 1e6;
    const double extraMs = static_cast<double>(s.extraUs) / 1000.0;
    char extra[40];
    if (extraMs < 1000)
        std::snprintf(extra, sizeof extra, "%.1f ms", extraMs);
    else
        std::snprintf(extra, sizeof extra, "%.1f s", extraMs / 1000.0);
    char text[240];
    std::snprintf(text, sizeof text,
                  "line %u: each step sends %zu bytes (%.1f ms at 19200 baud) but dwells %lld ms; the run will take %s "
                  "longer than its dwells",
                  s.line, s.bytes, lineMs, static_cast<long long>(s.dwellMs), extra);
    return text;
}
