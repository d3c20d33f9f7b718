#include "platform/Realtime.h"

#include "Wide.h"

#include <mmsystem.h>

namespace platform::realtime {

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

/// Windows 11 lowers the timer resolution of a process whose windows are
/// minimised or hidden, and of a console program in the background, whatever
/// timeBeginPeriod asked for. A process opts out through
/// SetProcessInformation(ProcessPowerThrottling) with
/// PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION in ControlMask and not
/// in StateMask ("Process power throttling", SetProcessInformation in
/// Microsoft's documentation). Looked up at run time: older systems have
/// neither the call nor the class, and need nothing. True when it was taken.
bool keepTimerResolution(bool keep)
{
    using SetInfo = BOOL(WINAPI *)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel != nullptr
                         ? reinterpret_cast<SetInfo>(reinterpret_cast<void *>(GetProcAddress(kernel, "SetProcessInformation")))
                         : nullptr;
    if (set == nullptr)
        return false;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // Keeping it: the system may not ignore the resolution asked for. Giving
    // it back: the system decides again (no mask).
    state.ControlMask = keep ? PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION : 0;
    state.StateMask = 0;
    return set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state) != 0;
}

thread_local bool resolutionKept = false;
} // namespace

std::string raise(bool *granted)
{
    // Windows wakes a waiting thread on its timer tick, 15.6 ms unless a
    // program asks for 1 ms; ask for it only while a run plays.
    if (!timerRaised && timeBeginPeriod(1) == TIMERR_NOERROR)
        timerRaised = true;
    if (!resolutionKept)
        resolutionKept = keepTimerResolution(true);
    const bool high = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
    if (granted != nullptr)
        *granted = high;
    const std::string timer = std::string(timerRaised ? "1 ms timer" : "the system's timer") +
                              (resolutionKept ? ", kept when minimised" : "");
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
    if (resolutionKept) {
        keepTimerResolution(false);
        resolutionKept = false;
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

} // namespace platform::realtime
