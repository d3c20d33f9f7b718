/*
 * Stores the last step with the moment it was heard, under one mutex, so that a reader on another
 * thread can carry the program time on from there.
 */
#include "run/RunProgress.h"

void RunProgress::stepPlayed(const PlayedStep &step)
{
    // Outside the lock, so `also` may query this object.
    if (also)
        also(step);
    std::lock_guard<std::mutex> lock(mu);
    lastStep = step;
    lastAt = steady::now();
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
    if (paused)
        return lastStep.timeMs;
    return lastStep.timeMs + std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - lastAt).count();
}
