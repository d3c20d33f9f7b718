/*
 * Records a run's steps with the wall time each went out, and gives them back as steps or CSV.
 * stepPlayed updates RunProgress, tells the listener, then packs the step into a block under
 * logMu. Readers hold the same mutex while they unpack entry by entry, so a callback given to
 * forEachSent must not call the log's locking methods, and a slow one holds up stepPlayed.
 */
#include "run/RunLog.h"

#include "run/Timeline.h"

#include <algorithm>

RunLog::RunLog(std::size_t keep, std::function<void(const PlayedStep &)> sent)
    : keep(keep), sent(std::move(sent)), startUs(steadyNowUs())
{
}

std::int64_t RunLog::sinceStartMs() const
{
    return (steadyNowUs() - startUs) / 1000;
}

namespace {

constexpr int lineBits = 23;
constexpr std::uint64_t lineMask = (1u << lineBits) - 1;
// 38 bits are left beside the 3 flags and 23 line bits; 2^38 - 1 ms is about 8.7 years.
constexpr std::uint64_t sentMsMax = (std::uint64_t{1} << (64 - 3 - lineBits)) - 1;

RunLog::Kept pack(const PlayedStep &s, std::int64_t sentMs)
{
    // A line past the field or a time past 8 years is kept at the field's end.
    const std::uint64_t line = std::min<std::uint64_t>(s.line, lineMask);
    const std::uint64_t ms = static_cast<std::uint64_t>(std::clamp<std::int64_t>(sentMs, 0, static_cast<std::int64_t>(sentMsMax)));
    return {s.frequency, s.duty,
            (ms << (3 + lineBits)) | (line << 3) | (std::uint64_t{s.channel == 1} << 2) |
                (std::uint64_t{s.wave == 1} << 1) | std::uint64_t{s.heldLow}};
}

PlayedStep unpack(const RunLog::Kept &k, std::int64_t &sentMs)
{
    PlayedStep s;
    s.frequency = k.frequency;
    s.duty = k.duty;
    s.heldLow = (k.packed & 1) != 0;
    s.wave = static_cast<int>((k.packed >> 1) & 1);
    s.channel = static_cast<int>((k.packed >> 2) & 1);
    s.line = static_cast<unsigned int>((k.packed >> 3) & lineMask);
    sentMs = static_cast<std::int64_t>(k.packed >> (3 + lineBits));
    return s;
}

static_assert(sizeof(RunLog::Kept) == 24, "a kept step takes 24 bytes");

} // namespace

void RunLog::stepPlayed(const PlayedStep &step)
{
    RunProgress::stepPlayed(step);
    const std::int64_t ms = leftMsAfter(step, startUs); // when its commands had left the port
    // Called before logMu is taken, so the listener may read the log without a deadlock; this step
    // is not yet in it.
    if (sent) {
        PlayedStep out = step;
        out.timeMs = ms;
        sent(out);
    }
    std::lock_guard<std::mutex> lock(logMu);
    // Comes before the limits below, so that lastOf stays current when nothing is kept or the log
    // is full.
    if (step.channel == 0 || step.channel == 1)
        lastOn[step.channel] = step;
    if (keep == 0)
        return;
    if (count >= keep) {
        wasCut = true;
        return;
    }
    if (count == 0)
        firstProgramMs = step.timeMs;
    // Step 65536 opens the second block at index 0; blocks already filled stay where they are.
    if (count % blockSteps == 0)
        blocks.push_back(std::make_unique<Kept[]>(blockSteps));
    blocks.back()[count % blockSteps] = pack(step, ms);
    ++count;
}

// Takes no lock itself: the caller must hold logMu.
void RunLog::forEachKept(const std::function<void(const PlayedStep &, std::int64_t)> &each) const
{
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t ms = 0;
        const PlayedStep s = unpack(blocks[i / blockSteps][i % blockSteps], ms);
        each(s, ms);
    }
}

std::size_t RunLog::size() const
{
    std::lock_guard<std::mutex> lock(logMu);
    return count;
}

void RunLog::forEachSent(const std::function<void(const PlayedStep &)> &each) const
{
    std::lock_guard<std::mutex> lock(logMu);
    std::int64_t firstSent = -1;
    forEachKept([&](PlayedStep s, std::int64_t ms) {
        if (firstSent < 0)
            firstSent = ms;
        // If the first step has program time 1000 and went out at 40 ms, one sent at 540 ms shows
        // at 1500.
        s.timeMs = firstProgramMs + ms - firstSent;
        each(s);
    });
}

std::string RunLog::csv() const
{
    std::lock_guard<std::mutex> lock(logMu);
    std::string out = std::string(timelineCsvHeader) + "\n";
    forEachKept([&](PlayedStep row, std::int64_t ms) {
        row.timeMs = ms;
        out += timelineCsvRow(row);
    });
    return out;
}

PlayedStep RunLog::lastOf(int channel) const
{
    std::lock_guard<std::mutex> lock(logMu);
    return channel == 0 || channel == 1 ? lastOn[channel] : PlayedStep();
}

bool RunLog::empty() const
{
    std::lock_guard<std::mutex> lock(logMu);
    return count == 0;
}

bool RunLog::cut() const
{
    std::lock_guard<std::mutex> lock(logMu);
    return wasCut;
}
