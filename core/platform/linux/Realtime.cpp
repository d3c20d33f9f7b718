/*
 * Gives the calling thread real-time scheduling, takes it back, and reads CPU clocks. raise first
 * asks the kernel directly and, if refused, asks RealtimeKit over the system bus; it returns a
 * text for the user and sets `granted` either way. Outside Linux raise only reports normal
 * priority and lower does nothing.
 */
#include "platform/Realtime.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef __linux__
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform::realtime {

namespace {

#ifdef __linux__

// RealtimeKit accepts only processes that limit their real-time CPU time;
// this is the most it allows by default.
constexpr rlim_t rtkitMaxRtTimeUs = 200000;

// The few sd-bus calls RealtimeKit needs, taken from libsystemd at run time,
// so that the program neither links it nor needs it where it is missing.
// Their types come from the library's own header, so they cannot drift.
template <class F>
F *symbol(void *lib, const char *name)
{
    // Null when the library lacks the name; the caller must test every pointer before the first
    // call.
    return reinterpret_cast<F *>(dlsym(lib, name));
}

bool askRealtimeKit(pid_t tid, std::string &why)
{
    void *lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        why = "no libsystemd for RealtimeKit";
        return false;
    }
    auto openSystem = symbol<decltype(sd_bus_open_system)>(lib, "sd_bus_open_system");
    auto callMethod = symbol<decltype(sd_bus_call_method)>(lib, "sd_bus_call_method");
    auto errorFree = symbol<decltype(sd_bus_error_free)>(lib, "sd_bus_error_free");
    auto busUnref = symbol<decltype(sd_bus_unref)>(lib, "sd_bus_unref");
    auto messageUnref = symbol<decltype(sd_bus_message_unref)>(lib, "sd_bus_message_unref");
    if (openSystem == nullptr || callMethod == nullptr || errorFree == nullptr || busUnref == nullptr ||
        messageUnref == nullptr) {
        dlclose(lib);
        why = "libsystemd lacks sd-bus";
        return false;
    }
    bool ok = false;
    sd_bus *bus = nullptr;
    const int rc = openSystem(&bus);
    // sd-bus returns a negative errno value and strerror wants it positive.
    if (rc < 0) {
        why = std::string("no system bus: ") + std::strerror(-rc);
    } else {
        rlimit rl{};
        // RealtimeKit checks this limit, so it must be set before the request. A stricter limit
        // already in place is left alone. The change covers the whole process, and without
        // privilege a lowered hard limit cannot be raised again.
        if (getrlimit(RLIMIT_RTTIME, &rl) == 0 && (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > rtkitMaxRtTimeUs)) {
            rl.rlim_cur = rl.rlim_max = rtkitMaxRtTimeUs;
            setrlimit(RLIMIT_RTTIME, &rl);
        }
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        // "tu" announces a 64-bit and a 32-bit unsigned argument. They pass through varargs, so
        // the casts must match it exactly.
        const int r = callMethod(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                 "org.freedesktop.RealtimeKit1", "MakeThreadRealtime", &err, &reply, "tu",
                                 static_cast<std::uint64_t>(tid), static_cast<std::uint32_t>(priority));
        ok = r >= 0;
        // The message belongs to `err`, so it has to be copied before errorFree below.
        if (!ok)
            why = std::string("RealtimeKit: ") + (err.message != nullptr ? err.message : std::strerror(-r));
        if (reply != nullptr)
            messageUnref(reply);
        errorFree(&err);
        busUnref(bus);
    }
    // Last, because the function pointers above lead into the library.
    dlclose(lib);
    return ok;
}

#endif

} // namespace

// Works on the calling thread, so the thread that needs the priority must call it itself.
// `granted` must not be null.
std::string raise(bool *granted)
{
    *granted = false;
#ifdef __linux__
    // The default slack of 50 us lets the kernel gather wake-ups late.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    sched_param sp{};
    sp.sched_priority = priority;
    // pthread calls return the error and do not set errno; `rc` is kept for the text at the end.
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    const std::string got = "real-time (SCHED_FIFO, priority " + std::to_string(priority);
    if (rc == 0) {
        *granted = true;
        return got + ")";
    }
    std::string why;
    // RealtimeKit is another process and needs the kernel's thread id; a pthread_t means nothing
    // outside this one.
    if (askRealtimeKit(static_cast<pid_t>(syscall(SYS_gettid)), why)) {
        *granted = true;
        return got + ", from RealtimeKit)";
    }
    return std::string("normal (real-time refused: ") + std::strerror(rc) + "; " + why + ")";
#else
    return "normal (real-time is not asked for on this system)";
#endif
}

// Also for the calling thread only. SCHED_OTHER accepts no priority but 0.
void lower()
{
#ifdef __linux__
    sched_param sp{};
    sp.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
#endif
}

std::int64_t threadCpuUs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    // 2 s and 345678 ns give 2000345; the part below a microsecond is dropped.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Counts the CPU time of all threads together, and gives 0 when the clock cannot be read.
std::int64_t processCpuUs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace platform::realtime
