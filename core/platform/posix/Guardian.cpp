#include "platform/Guardian.h"

#include "platform/Folders.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

extern char **environ;

namespace platform {

namespace {

// The guardian finds the port here, and its orders on standard input.
constexpr int portFd = 3;

// How long the guardian gives a line that takes nothing.
constexpr int restWriteMs = 1000;

std::int64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool executable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

// Writes `bytes` to a descriptor that may not block, within `ms`.
void writeWithin(int fd, const std::vector<u8> &bytes, int ms)
{
    const std::int64_t end = monotonicMs() + ms;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        const std::int64_t left = end - monotonicMs();
        if (left <= 0)
            return;
        pollfd p{fd, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(left));
    }
}

// Guardians that had not ended when they were let go: each is reaped
// later, so that a window that plays many runs collects no zombies.
std::mutex unreapedMu;
std::vector<pid_t> unreaped;

// Waits a moment for a guardian that was told "rested": it ends at once.
void reap(pid_t child)
{
    std::lock_guard<std::mutex> lock(unreapedMu);
    unreaped.erase(std::remove_if(unreaped.begin(), unreaped.end(),
                                  [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; }),
                   unreaped.end());
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        (void)poll(&p, 1, 500);
        ::close(fd);
    }
#endif
    if (waitpid(child, nullptr, WNOHANG) == 0)
        unreaped.push_back(child);
}

} // namespace

struct Guardian::Impl {
    int pipe = -1;
    pid_t pid = 0;
};

Guardian::Guardian() : impl(std::make_unique<Impl>()) {}

Guardian::~Guardian()
{
    release();
}

bool Guardian::watching() const
{
    return impl->pipe != -1;
}

bool Guardian::gone()
{
    if (impl->pipe == -1 || impl->pid <= 0)
        return false;
    int status = 0;
    if (waitpid(impl->pid, &status, WNOHANG) != impl->pid)
        return false;
    // Reaped here; release() has no process left to tell.
    impl->pid = 0;
    ::close(impl->pipe);
    impl->pipe = -1;
    return true;
}

long Guardian::processId() const
{
    return static_cast<long>(impl->pid);
}

std::string Guardian::program()
{
    const std::string beside = executableDir() + "/zelt-guard";
    if (executable(beside))
        return beside;
#ifdef ZELT_GUARD_PATH
    if (executable(ZELT_GUARD_PATH))
        return ZELT_GUARD_PATH;
#endif
    return "";
}

bool Guardian::start(serial::Handle h, const std::string &port, bool exclusive, const std::vector<u8> &resting,
                     std::string &why)
{
    release();
    const std::string path = program();
    if (path.empty()) {
        why = "the guardian program zelt-guard is missing";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("no pipe for the guardian: ") + std::strerror(errno);
        return false;
    }
    // Copies above the standard three, so that neither dup2 below can
    // overwrite the other's source.
    const int orders = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    const int line = fcntl(static_cast<int>(h), F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, orders, 0);
    posix_spawn_file_actions_adddup2(&actions, line, portFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own: a terminal's Ctrl-C or hang-up is for the
    // program, which rests the generator itself. No signal stays blocked
    // or ignored from this program's handling of them.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "zelt-guard";
    char *argv[] = {name, nullptr};
    pid_t child = 0;
    const int rc = orders < 0 || line < 0 ? errno : posix_spawn(&child, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (orders >= 0)
        ::close(orders);
    if (line >= 0)
        ::close(line);
    if (rc != 0) {
        ::close(fds[1]);
        why = "the guardian cannot start: " + std::string(std::strerror(rc));
        return false;
    }
    GuardOrders o;
    o.resting = resting;
    o.port = port;
    o.exclusive = exclusive;
    const std::string message = encodeOrders(o);
    // Far below the pipe's buffer: written whole at once, and read by the
    // guardian even if this program dies right after.
    if (::write(fds[1], message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
        why = std::string("the guardian cannot be told: ") + std::strerror(errno);
        ::close(fds[1]);
        return false;
    }
    impl->pipe = fds[1];
    impl->pid = child;
    return true;
}

void Guardian::release()
{
    if (impl->pipe == -1)
        return;
    const char rested = restedByte;
    // Should the byte not go, the end of the pipe tells the guardian that
    // the program has gone, and it rests an idle generator once more.
    const ssize_t told = ::write(impl->pipe, &rested, 1);
    (void)told;
    ::close(impl->pipe);
    impl->pipe = -1;
    reap(impl->pid);
    impl->pid = 0;
}

int Guardian::serve()
{
    OrdersReader reader;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program has gone
        const OrdersReader::Heard heard = reader.take(buf, static_cast<std::size_t>(n));
        if (heard != OrdersReader::Heard::more)
            return heard == OrdersReader::Heard::rested ? 0 : 2;
    }
    if (!reader.complete())
        return 1;
    const GuardOrders &o = reader.orders();
    // What the port still holds is the step that was playing: thrown away,
    // so that the resting commands go out at once.
    tcflush(portFd, TCOFLUSH);
    writeWithin(portFd, o.resting, restWriteMs);
    if (o.exclusive)
        (void)ioctl(portFd, TIOCNXCL);
    ::close(portFd);
    return 0;
}

} // namespace platform
