// A stand-in for logind's sleep inhibitors, on a private bus of the test's
// own: logind itself cannot run here. It answers Inhibit() as logind does,
// with the write end of a pipe whose closing releases the lock, and says on
// standard output what it was asked and what was released:
//   inhibit WHAT MODE
//   release WHAT MODE
//   sent sleep | sent wake
// SIGUSR1 sends PrepareForSleep(true), SIGUSR2 PrepareForSleep(false).
// Usage: logind-standin BUS-ADDRESS

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <poll.h>
#include <unistd.h>

namespace {

struct Lock {
    int readEnd;
    std::string what, mode;
};
std::vector<Lock> locks;

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int inhibit(sd_bus_message *m, void *, sd_bus_error *)
{
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0)
        return r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -errno;
    locks.push_back({fds[0], what, mode});
    say(std::string("inhibit ") + what + " " + mode + " " + who);
    r = sd_bus_reply_method_return(m, "h", fds[1]);
    close(fds[1]); // the reply holds its own copy
    return r;
}

const sd_bus_vtable manager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: logind-standin BUS-ADDRESS\n");
        return 2;
    }
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        std::fprintf(stderr, "logind-standin: cannot connect to %s\n", argv[1]);
        return 1;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager,
                                 nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        std::fprintf(stderr, "logind-standin: cannot take logind's name\n");
        return 1;
    }
    sigset_t sleepWake;
    sigemptyset(&sleepWake);
    sigaddset(&sleepWake, SIGUSR1);
    sigaddset(&sleepWake, SIGUSR2);
    sigprocmask(SIG_BLOCK, &sleepWake, nullptr);
    const int signals = signalfd(-1, &sleepWake, SFD_CLOEXEC);
    say("ready");
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        std::vector<pollfd> p = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                                 {signals, POLLIN, 0}};
        for (const Lock &l : locks)
            p.push_back({l.readEnd, POLLIN, 0});
        if (poll(p.data(), p.size(), 1000) < 0)
            continue;
        if (p[1].revents != 0) {
            signalfd_siginfo si{};
            if (read(signals, &si, sizeof si) == sizeof si) {
                const bool sleeping = si.ssi_signo == SIGUSR1;
                sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", "b", sleeping ? 1 : 0);
                sd_bus_flush(bus);
                say(sleeping ? "sent sleep" : "sent wake");
            }
        }
        for (std::size_t i = 2; i < p.size(); ++i) {
            if (p[i].revents == 0)
                continue;
            const Lock l = locks[i - 2];
            close(l.readEnd);
            locks.erase(locks.begin() + static_cast<long>(i - 2));
            say("release " + l.what + " " + l.mode);
            break; // the table moved: poll again
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
