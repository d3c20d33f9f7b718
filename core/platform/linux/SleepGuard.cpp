/*
 * Keeps the computer awake on request, and gives the program a chance to act before a sleep and
 * after it, by holding logind's inhibitor locks. The constructor starts one thread that owns the
 * bus connection and the locks. keepAwake only sets a flag and writes to a pipe; the thread wakes,
 * compares the flag with what it holds, and takes or releases the lock. Sleep signals arrive on
 * the same thread, so beforeSleep and afterWake run there and not on the caller's. The destructor
 * stops and joins the thread before closing the pipe. Where no thread was started, keepAwake does
 * nothing.
 */
#include "platform/SleepGuard.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <dlfcn.h>
#include <systemd/sd-bus.h>
#endif

namespace platform {

namespace {

#ifdef __linux__
// The sd-bus calls the guard needs, taken from libsystemd at run time so
// that the program runs where it is missing. Their types come from the
// library's header, so they cannot drift.
struct SdBus {
    void *lib = nullptr;
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_call_method) callMethod = nullptr;
    decltype(&sd_bus_message_read) messageRead = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_match_signal) matchSignal = nullptr;
    decltype(&sd_bus_slot_unref) slotUnref = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_get_fd) getFd = nullptr;
    decltype(&sd_bus_get_events) getEvents = nullptr;
    decltype(&sd_bus_get_timeout) getTimeout = nullptr;
    decltype(&sd_bus_flush_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_set_method_call_timeout) setCallTimeout = nullptr; // newer libsystemd only

    template <class F>
    bool take(F &f, const char *name)
    {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
    bool load()
    {
        lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        // Every call but the last is required. The comma expression drops the result for
        // setCallTimeout, which stays null in an older library and is tested before use.
        return lib != nullptr && take(openSystem, "sd_bus_open_system") && take(callMethod, "sd_bus_call_method") &&
               take(messageRead, "sd_bus_message_read") && take(messageUnref, "sd_bus_message_unref") &&
               take(errorFree, "sd_bus_error_free") && take(matchSignal, "sd_bus_match_signal") &&
               take(slotUnref, "sd_bus_slot_unref") && take(process, "sd_bus_process") &&
               take(getFd, "sd_bus_get_fd") && take(getEvents, "sd_bus_get_events") &&
               take(getTimeout, "sd_bus_get_timeout") && take(closeUnref, "sd_bus_flush_close_unref") &&
               (take(setCallTimeout, "sd_bus_set_method_call_timeout"), true);
    }
    // The bus must be closed by now, since its code lives in the library; run() does that before
    // the thread is joined.
    ~SdBus()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
};

// Time that goes on while the computer sleeps.
std::int64_t bootMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Two seconds, in microseconds.
constexpr std::uint64_t callTimeoutUs = 2000000;
constexpr const char *login1 = "org.freedesktop.login1";
constexpr const char *login1Path = "/org/freedesktop/login1";
constexpr const char *login1Manager = "org.freedesktop.login1.Manager";
#endif

} // namespace

struct SleepGuard::Impl {
    Hooks hooks;
    std::thread thread;
    // Read end, then write end; -1 until the pipe is made.
    int wake[2] = {-1, -1};
    // Guards wantAwake and stopping, the two flags other threads set. The bus, its slot and the
    // lock descriptors are touched by the guard's thread alone.
    std::mutex mu;
    bool wantAwake = false;
    bool stopping = false;

#ifdef __linux__
    SdBus sd;
    sd_bus *bus = nullptr;
    sd_bus_slot *slot = nullptr;
    int blockFd = -1; // held while the computer is kept awake
    int delayFd = -1; // held while the run lasts: a sleep waits for the rest
    bool troubleSaid = false;
    // When the coming sleep was announced, on the bootMs clock; -1 when none is pending.
    std::int64_t sleptAt = -1;

    // Only the first trouble is reported, because a failed lock is tried again on later passes and
    // would repeat the message.
    void trouble(const std::string &why)
    {
        if (!troubleSaid && hooks.trouble)
            hooks.trouble(why);
        troubleSaid = true;
    }

    // One inhibitor lock: its descriptor, or -1 with the trouble said.
    int inhibit(const char *what, const char *why, const char *mode)
    {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        int fd = -1;
        const int r = sd.callMethod(bus, login1, login1Path, login1Manager, "Inhibit", &err, &reply, "ssss", what, "Zelt",
                                    why, mode);
        if (r < 0) {
            trouble(std::string("no logind: ") + (err.message != nullptr ? err.message : std::strerror(-r)));
        } else {
            // logind holds the lock for as long as a copy of the descriptor is open. Ours is
            // close-on-exec, or a child program could inherit it and keep the lock after we let
            // go.
            int got = -1;
            // The descriptor belongs to the reply: keep a copy of our own.
            if (sd.messageRead(reply, "h", &got) >= 0 && got >= 0)
                fd = fcntl(got, F_DUPFD_CLOEXEC, 3);
        }
        if (reply != nullptr)
            sd.messageUnref(reply);
        sd.errorFree(&err);
        return fd;
    }

    // Closing the descriptor is what releases the lock. With -1 stored, a second call does
    // nothing.
    static void let(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void takeDelay()
    {
        if (delayFd < 0)
            delayFd = inhibit("sleep", "the generator is put at rest first", "delay");
    }

    // Called from sd.process on the guard's thread. The signal carries true before the sleep and
    // false after the wake.
    static int onPrepareForSleep(sd_bus_message *m, void *self, sd_bus_error *)
    {
        auto *impl = static_cast<Impl *>(self);
        int sleeping = 0;
        if (impl->sd.messageRead(m, "b", &sleeping) < 0)
            return 0;
        if (sleeping != 0) {
            // Taken before the hook, so the time given to afterWake includes what beforeSleep
            // needed. The hook must finish before the delay lock goes, and logind waits only for a
            // limited time.
            impl->sleptAt = bootMs();
            if (impl->hooks.beforeSleep)
                impl->hooks.beforeSleep();
            let(impl->delayFd); // the sleep may come now
        } else {
            // Taken anew before the hook, so that another sleep soon after this one has to wait as
            // well.
            impl->takeDelay();
            // A wake without an announced sleep has no length to report, so the hook is skipped.
            if (impl->sleptAt >= 0 && impl->hooks.afterWake)
                impl->hooks.afterWake(bootMs() - impl->sleptAt);
            impl->sleptAt = -1;
        }
        return 0;
    }

    void run()
    {
        if (!sd.load()) {
            trouble("no logind: libsystemd cannot be loaded");
            return;
        }
        const int r = sd.openSystem(&bus);
        if (r < 0) {
            trouble(std::string("no logind: no system bus (") + std::strerror(-r) + ")");
            bus = nullptr;
            return;
        }
        // A bus that does not answer must not hold up the run's end.
        if (sd.setCallTimeout != nullptr)
            sd.setCallTimeout(bus, callTimeoutUs);
        // Subscribed before the delay lock is taken: a sleep announced in between would otherwise
        // be held up with nobody hearing the signal to let it go.
        sd.matchSignal(bus, &slot, login1, login1Path, login1Manager, "PrepareForSleep", onPrepareForSleep, this);
        takeDelay();
        for (;;) {
            bool awake = false;
            {
                // The flag is copied out so that the mutex is free during the bus calls below;
                // otherwise keepAwake could wait as long as logind takes to answer.
                std::lock_guard<std::mutex> lock(mu);
                if (stopping)
                    break;
                awake = wantAwake;
            }
            // A failed request leaves blockFd at -1, so the next pass tries again.
            if (awake && blockFd < 0)
                blockFd = inhibit("sleep:idle", "a frequency program is playing", "block");
            else if (!awake)
                let(blockFd);
            // Must run until nothing is left before poll: messages already read into the library's
            // queue no longer show on the descriptor.
            while (sd.process(bus, nullptr) > 0) {
            }
            std::uint64_t timeoutUs = UINT64_MAX;
            sd.getTimeout(bus, &timeoutUs);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            // The library gives a point in time on the monotonic clock, and UINT64_MAX for none,
            // which becomes an endless wait. Rounding up avoids waking just too early and looping:
            // 1500 us left gives (1500 + 999) / 1000 = 2 ms. The cap of a minute keeps the value
            // within an int.
            const int ms = timeoutUs == UINT64_MAX ? -1
                           : timeoutUs <= nowUs    ? 0
                                                   : static_cast<int>(std::min<std::uint64_t>((timeoutUs - nowUs + 999) / 1000, 60000));
            pollfd p[2] = {{sd.getFd(bus), static_cast<short>(sd.getEvents(bus)), 0}, {wake[0], POLLIN, 0}};
            if (poll(p, 2, ms) > 0 && (p[1].revents & POLLIN) != 0) {
                char buf[64];
                // Emptied completely, or poll would return at once from then on. Several pokes may
                // merge into one wake-up, as the state is in the flags and not in the bytes.
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
            }
        }
        let(blockFd);
        let(delayFd);
        if (slot != nullptr)
            sd.slotUnref(slot);
        sd.closeUnref(bus);
    }
#endif

    void poke()
    {
        const char c = 0;
        const ssize_t n = ::write(wake[1], &c, 1); // a full pipe wakes the thread all the same
        (void)n;
    }
};

SleepGuard::SleepGuard(Hooks hooks) : impl(std::make_unique<Impl>())
{
    impl->hooks = std::move(hooks);
#ifdef __linux__
    // Without the pipe no thread starts, and joinable() then tells the other methods to do
    // nothing. Both ends are non-blocking, so neither a poke nor the emptying loop can hang.
    if (pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (impl->hooks.trouble)
            impl->hooks.trouble(std::string("no sleep guard: ") + std::strerror(errno));
        return;
    }
    // The thread uses a plain pointer to the Impl, which the destructor keeps alive until the
    // join.
    impl->thread = std::thread([i = impl.get()] { i->run(); });
#endif
}

SleepGuard::~SleepGuard()
{
    if (impl->thread.joinable()) {
        {
            // The flag must be set before the poke. The other way round the thread could use up
            // the byte, see no stop and wait again, and the join would not return.
            std::lock_guard<std::mutex> lock(impl->mu);
            impl->stopping = true;
        }
        impl->poke();
        impl->thread.join();
    }
    for (int fd : impl->wake)
        if (fd >= 0)
            ::close(fd);
}

void SleepGuard::keepAwake(bool on)
{
    if (!impl->thread.joinable())
        return;
    {
        // Quick changes may be seen as one: the thread acts on the last value.
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->wantAwake = on;
    }
    impl->poke();
}

} // namespace platform
