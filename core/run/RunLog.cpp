/*
 * Keeps a run's steps in two parallel vectors: entry i of one is the step in program time, entry i
 * of the other the ms from the run's start at which it went out. The stepping thread appends to
 * both under logMu, and readers take copies under the same lock. Steps past the limit only set the
 * cut flag, so the record is the run's beginning.
 */
#include "run/RunLog.h"

#include "run/Timeline.h"

RunLog::RunLog(std::size_t keep, std::function<void(const PlayedStep &)> sent)
    : keep(keep), sent(std::move(sent)), startUs(steadyNowUs())
{
}

std::int64_t RunLog::sinceStartMs() const
{
    return (steadyNowUs() - startUs) / 1000;
}

void RunLog::stepPlayed(const PlayedStep &step)
{
    RunProgress::stepPlayed(step);
    const std::int64_t ms = leftMsAfter(step, startUs); // when its commands had left the port
    // Called before logMu is taken, so the callback may read this log without a deadlock.
    if (sent) {
        PlayedStep out = step;
        out.timeMs = ms;
        sent(out);
    }
    std::lock_guard<std::mutex> lock(logMu);
    // Done ahead of the `keep` test, so lastOf() works even for a log that stores nothing.
    if (step.channel == 0 || step.channel == 1)
        lastOn[step.channel] = step;
    if (keep == 0)
        return;
    if (steps.size() < keep) {
        steps.push_back(step);
        sentMs.push_back(ms);
    } else {
        wasCut = true;
    }
}

std::vector<PlayedStep> RunLog::played() const
{
    std::lock_guard<std::mutex> lock(logMu);
    return steps;
}

std::vector<PlayedStep> RunLog::asSent() const
{
    std::lock_guard<std::mutex> lock(logMu);
    std::vector<PlayedStep> out = steps;
    // With a first step at program time 1000 and sent times 1200 and 3700, the two become 1000 and
    // 3500.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].timeMs = steps[0].timeMs + sentMs[i] - sentMs[0];
    return out;
}

std::string RunLog::csv() const
{
    std::lock_guard<std::mutex> lock(logMu);
    std::string out = std::string(timelineCsvHeader) + "\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        PlayedStep row = steps[i];
        row.timeMs = sentMs[i];
        out += timelineCsvRow(row);
    }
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
    return steps.empty();
}

bool RunLog::cut() const
{
    std::lock_guard<std::mutex> lock(logMu);
    return wasCut;
}
