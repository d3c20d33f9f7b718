/*
 * Keeps the system awake on request and reports when it sleeps and wakes. keepAwake() records the
 * wish under the mutex, and a thread of the guard's own applies it. Suspend and resume notices
 * come by another path, a callback from powrprof.dll that calls the hooks directly without passing
 * through that thread.
 */
#include "platform/SleepGuard.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The suspend and resume notices for a program without a window, taken
// from powrprof.dll at run time: older systems lack them.
using NotifyRoutine = ULONG(CALLBACK *)(PVOID context, ULONG type, PVOID setting);
// Handed to powrprof.dll by address, so the order and types of its fields must stay as they are.
struct SubscribeParameters {
    NotifyRoutine callback;
    PVOID context;
};
using RegisterFn = DWORD(WINAPI *)(DWORD flags, HANDLE recipient, PVOID *registration);
using UnregisterFn = DWORD(WINAPI *)(PVOID registration);
constexpr DWORD notifyCallback = 2; // DEVICE_NOTIFY_CALLBACK
constexpr ULONG suspending = 0x4;   // PBT_APMSUSPEND
constexpr ULONG resumed = 0x12;     // PBT_APMRESUMEAUTOMATIC

} // namespace

struct SleepGuard::Impl {
    Hooks hooks;
    std::mutex mu;
    std::condition_variable changed;
    bool wantAwake = false;
    bool stopping = false;
    std::thread thread;
    HMODULE powrprof = nullptr;
    PVOID registration = nullptr;
    SubscribeParameters params{};
    ULONGLONG sleptAt = 0;
    // Pairs the notices: a repeated suspend, or a resume with no suspend before it, calls no hook.
    bool asleep = false;

    // The system takes a plain function pointer, so this is static and finds its object through
    // the context. A suspend at tick 50000 and a resume at tick 3650000 give afterWake(3600000),
    // in milliseconds.
    static ULONG CALLBACK onPower(PVOID context, ULONG type, PVOID)
    {
        auto *impl = static_cast<Impl *>(context);
        if (type == suspending && !impl->asleep) {
            impl->asleep = true;
            impl->sleptAt = GetTickCount64(); // counts the time asleep too
            if (impl->hooks.beforeSleep)
                impl->hooks.beforeSleep();
        } else if (type == resumed && impl->asleep) {
            impl->asleep = false;
            if (impl->hooks.afterWake)
                impl->hooks.afterWake(static_cast<std::int64_t>(GetTickCount64() - impl->sleptAt));
        }
        return 0;
    }

    // The execution state belongs to the thread that sets it: one thread of
    // the guard's own sets it for the guard's whole life.
    void run()
    {
        std::unique_lock<std::mutex> lock(mu);
        bool awake = false;
        for (;;) {
            // Compared before the first wait, so a wish made before the thread got here is not
            // missed. A spurious wake-up finds nothing changed and makes no call.
            if (wantAwake != awake) {
                awake = wantAwake;
                // ES_CONTINUOUS makes the state last until the next call; without it the request
                // would only restart the idle timer once. The display may still turn off.
                SetThreadExecutionState(ES_CONTINUOUS | (awake ? ES_SYSTEM_REQUIRED : 0));
            }
            if (stopping)
                break;
            changed.wait(lock);
        }
        SetThreadExecutionState(ES_CONTINUOUS);
    }
};

SleepGuard::SleepGuard(Hooks hooks) : impl(std::make_unique<Impl>())
{
    impl->hooks = std::move(hooks);
    impl->powrprof = LoadLibraryW(L"powrprof.dll");
    auto reg = impl->powrprof != nullptr
                   ? reinterpret_cast<RegisterFn>(
                         reinterpret_cast<void *>(GetProcAddress(impl->powrprof, "PowerRegisterSuspendResumeNotification")))
                   : nullptr;
    // Filled in before registering, since a notice may come as soon as the registration stands.
    impl->params = {&Impl::onPower, impl.get()};
    // A refusal is not an error: the hooks then stay silent, while keepAwake() works as usual.
    if (reg == nullptr || reg(notifyCallback, &impl->params, &impl->registration) != ERROR_SUCCESS)
        impl->registration = nullptr;
    impl->thread = std::thread([i = impl.get()] { i->run(); });
}

SleepGuard::~SleepGuard()
{
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->stopping = true;
    }
    impl->changed.notify_all();
    impl->thread.join();
    if (impl->registration != nullptr) {
        // The unregister call lives in powrprof.dll, so the library is freed only after it.
        auto unreg = reinterpret_cast<UnregisterFn>(
            reinterpret_cast<void *>(GetProcAddress(impl->powrprof, "PowerUnregisterSuspendResumeNotification")));
        if (unreg != nullptr)
            unreg(impl->registration);
    }
    if (impl->powrprof != nullptr)
        FreeLibrary(impl->powrprof);
}

// Calls are not counted: the last one wins, and it returns without waiting for the thread to apply
// it.
void SleepGuard::keepAwake(bool on)
{
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->wantAwake = on;
    }
    impl->changed.notify_all();
}

} // namespace platform
