#include "platform/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
                  SIGSTKFLT,
#endif
                  // Sent from outside (a watchdog's SIGABRT, say), these too
                  // wait for the generator to rest. A real fault in this
                  // process is delivered at once all the same: the kernel
                  // does not let a blocked fault signal wait.
                  SIGABRT, SIGBUS, SIGSYS, SIGTRAP, SIGSEGV, SIGFPE, SIGILL})
        sigaddset(&set, s);
    // The real-time signals end a process too, unless it handles them.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

} // namespace

struct StopSignals::Impl {
    int signalFd = -1;
    int wakeFds[2] = {-1, -1};
    std::thread listener;
};

StopSignals::StopSignals() : impl(std::make_unique<Impl>())
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed pipe or past a file-size limit then fails with
    // EPIPE or EFBIG, which the writer reports, instead of ending the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Nobody has said what these mean to this program: they change nothing.
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
}

bool StopSignals::listen(std::function<void(int)> onStop, std::string &error)
{
    const sigset_t set = stopSet();
    Impl &i = *impl;
    i.signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (i.signalFd < 0 || pipe2(i.wakeFds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    i.listener = std::thread([&i, onStop = std::move(onStop)] {
        for (;;) {
            pollfd p[2] = {{i.signalFd, POLLIN, 0}, {i.wakeFds[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if ((p[1].revents & POLLIN) != 0)
                return;
            signalfd_siginfo si{};
            if (::read(i.signalFd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                onStop(static_cast<int>(si.ssi_signo));
        }
    });
    return true;
}

void StopSignals::stopListening()
{
    if (impl->listener.joinable()) {
        (void)!::write(impl->wakeFds[1], "w", 1);
        impl->listener.join();
    }
}

const char *StopSignals::described()
{
    return "SIGTERM, SIGHUP, SIGQUIT, SIGALRM, a CPU-time limit...";
}

bool StopSignals::dumpsCore(int signal)
{
    switch (signal) {
    case SIGABRT: case SIGBUS: case SIGSYS: case SIGTRAP: case SIGSEGV: case SIGFPE: case SIGILL: return true;
    default: return false;
    }
}

void StopSignals::endAsSignalled(int signal)
{
    // The default action, a core dump included, as if the signal had come
    // when nothing was running.
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

StopSignals::~StopSignals()
{
    stopListening();
    for (int fd : {impl->signalFd, impl->wakeFds[0], impl->wakeFds[1]})
        if (fd >= 0)
            ::close(fd);
    // The signals stay blocked: one that comes now waits, and the program,
    // at rest already, ends as it meant to.
}

} // namespace platform
