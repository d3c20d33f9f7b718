#include "platform/Realtime.h"

#include "Wide.h"

#include <mmsystem.h>

namespace realtime {

namespace {
// Whether this thread asked for the 1 ms timer, so that lower() gives back
// only what raise() took.
thread_local bool timerRaised = false;

std::int64_t us(const FILETIME &a, const FILETIME &b)
{
    const auto ticks = [](const FILETIME &f) {
        return (static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return (ticks(a) + ticks(b)) / 10; // 100 ns ticks
}
} // namespace

std::string raise(bool *granted)
{
    // Windows wakes a waiting thread on its timer tick, 15.6 ms unless a
    // program asks for 1 ms; ask for it only while a run plays.
    if (!timerRaised && timeBeginPeriod(1) == TIMERR_NOERROR)
        timerRaised = true;
    const bool high = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
    if (granted != nullptr)
        *granted = high;
    const std::string timer = timerRaised ? "1 ms timer" : "the system's timer";
    if (high)
        return "high priority (THREAD_PRIORITY_TIME_CRITICAL, " + timer + ")";
    return "normal (high priority refused: " + platform::systemMessage(GetLastError()) + ", " + timer + ")";
}

void lower()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    if (timerRaised) {
        timeEndPeriod(1);
        timerRaised = false;
    }
}

std::int64_t threadCpuUs()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    return us(kernel, user);
}

std::int64_t processCpuUs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    return us(kernel, user);
}

} // namespace realtime
