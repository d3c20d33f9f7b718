#include "run/RunProgress.h"

#include <algorithm>

void RunProgress::stepPlayed(const PlayedStep &step)
{
    // Called before the lock, so it may read this object, but still finds the step before this
    // one.
    if (also)
        also(step);
    std::lock_guard<std::mutex> lock(mu);
    const steady::time_point now = steady::now();
    if (step.line != 0) {
        lastProgram = step;
        lastProgramAt = now;
        anyProgram = true;
        rested = false;
    } else if (anyProgram && !rested) {
        // The resting commands: the run ended where its last step had come to.
        const std::int64_t played = lastProgram.timeMs +
                                    std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgramAt).count();
        // A step at 2000 stopped after 300 ms, with the resting step stamped 5000, gives 2300.
        restedAtMs = std::min(step.timeMs, played);
        rested = true;
    }
    lastStep = step;
    lastAt = now;
    any = true;
}

bool RunProgress::started() const
{
    std::lock_guard<std::mutex> lock(mu);
    return any;
}

PlayedStep RunProgress::last() const
{
    std::lock_guard<std::mutex> lock(mu);
    return lastStep;
}

std::int64_t RunProgress::programMs(bool paused) const
{
    std::lock_guard<std::mutex> lock(mu);
    if (!any)
        return 0;
    if (rested)
        return restedAtMs;
    if (paused)
        return lastStep.timeMs;
    return lastStep.timeMs + std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - lastAt).count();
}
