#include "platform/StopSignals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// The console calls its handler on a thread of its own; one listener per
// process, as with signals.
std::mutex mu;
std::condition_variable idle;
std::function<void(int)> handler;
int calling = 0; // handlers running now
HANDLE settled = nullptr; // set once the run has ended and no more will come

/// The POSIX signal whose exit status each console event takes, so that the
/// runner exits as it would on Linux: Ctrl-C as SIGINT (130), Ctrl-Break as
/// SIGQUIT (131), the console's close box as SIGHUP (129), logoff and
/// shutdown as SIGTERM (143).
int signalFor(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return 2;
    case CTRL_BREAK_EVENT: return 3;
    case CTRL_CLOSE_EVENT: return 1;
    default: return 15;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    std::function<void(int)> fn;
    HANDLE wait = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        fn = handler;
        wait = settled;
        if (fn)
            ++calling;
    }
    if (fn) {
        fn(signalFor(event));
        std::lock_guard<std::mutex> lock(mu);
        --calling;
        idle.notify_all();
    }
    // For the close box, logoff and shutdown, Windows ends the process as
    // soon as this returns: wait until the run has put the generator at rest
    // (the system allows about five seconds).
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && wait != nullptr)
        WaitForSingleObject(wait, 4500);
    return TRUE; // handled: the run ends the process itself
}

} // namespace

// The console's handler is the process's own: nothing is kept per object.
struct StopSignals::Impl {};

StopSignals::StopSignals() : impl(std::make_unique<Impl>())
{
    std::lock_guard<std::mutex> lock(mu);
    if (settled == nullptr)
        settled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(settled);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

const char *StopSignals::described()
{
    return "Ctrl+Break, closing the console, logging off, shutting down";
}

bool StopSignals::dumpsCore(int)
{
    return false; // console events end a process without a dump
}

void StopSignals::endAsSignalled(int) {}

StopSignals::~StopSignals()
{
    stopListening();
}

bool StopSignals::listen(std::function<void(int)> onStop, std::string &error)
{
    std::lock_guard<std::mutex> lock(mu);
    handler = std::move(onStop);
    (void)error;
    return true;
}

void StopSignals::stopListening()
{
    // The handler stays installed: a later Ctrl-C still does not cut the
    // process off between its last writes.
    std::unique_lock<std::mutex> lock(mu);
    handler = nullptr;
    idle.wait(lock, [] { return calling == 0; });
    if (settled != nullptr)
        SetEvent(settled);
}

} // namespace platform
