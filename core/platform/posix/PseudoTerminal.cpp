#include "platform/PseudoTerminal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

bool PseudoTerminal::available()
{
    return true;
}

struct PseudoTerminal::Impl {
    /// Our side of the line: the pseudo-terminal's master, or the socket's
    /// connection (-1 while no client is connected).
    std::atomic<int> master{-1};
    int client = -1;
    int listener = -1; ///< the socket clients connect to
    int wakePipe[2] = {-1, -1};
};

PseudoTerminal::PseudoTerminal() : impl(std::make_unique<Impl>()) {}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(std::string &err)
{
    impl->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    const int m = impl->master;
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        err = std::string("no pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    clientPath = name;
    // Our own descriptor of the client side keeps the line up while the
    // client closes and reopens it.
    impl->client = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The wake pipe is non-blocking, so wake cannot hang even when the pipe is full.
    if (impl->client < 0 || pipe2(impl->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close();
        return false;
    }
    termios tio{};
    if (tcgetattr(impl->client, &tio) == 0) {
        // Raw from the start, so a client that sets nothing still gets bytes as sent.
        cfmakeraw(&tio);
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        tcsetattr(impl->client, TCSANOW, &tio);
    }
    fcntl(impl->master, F_SETFL, fcntl(impl->master, F_GETFL) | O_NONBLOCK);
    return true;
}

bool PseudoTerminal::serveSocket(const std::string &path, std::string &err)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        err = "a socket's path is 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    addr.sun_family = AF_UNIX;
    impl->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() refuses a path that exists: nothing there is replaced.
    const bool bound =
        impl->listener >= 0 && ::bind(impl->listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (!bound || ::listen(impl->listener, 1) != 0 || pipe2(impl->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = "cannot listen on " + path + ": " + std::strerror(errno);
        close();
        if (bound)
            ::unlink(path.c_str());
        return false;
    }
    clientPath = path;
    return true;
}

long PseudoTerminal::readOrWake(u8 *buf, std::size_t size)
{
    for (;;) {
        const int m = impl->master;
        // A socket with no client yet waits for one.
        pollfd fds[2] = {{m >= 0 ? m : impl->listener, POLLIN, 0}, {impl->wakePipe[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (fds[1].revents != 0)
            return 0;
        if (m < 0) {
            const int c = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0 && errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                return -1;
            impl->master = c;
            continue;
        }
        const ssize_t n = ::read(m, buf, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n == 0 && impl->listener >= 0) { // the client left: wait for the next
            impl->master = -1;
            ::close(m);
            continue;
        }
        return n <= 0 ? -1 : static_cast<long>(n);
    }
}

void PseudoTerminal::wake()
{
    const char c = 'q';
    (void)!::write(impl->wakePipe[1], &c, 1);
}

bool PseudoTerminal::waitForWake(int ms)
{
    pollfd p{impl->wakePipe[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

bool PseudoTerminal::write(const u8 *data, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const int m = impl->master;
        if (m < 0)
            return false; // no client on the socket
        const ssize_t n = ::write(m, data + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

bool PseudoTerminal::holdOutput(bool hold)
{
    // The line's own flow control: the client's reconfiguring does not start it again.
    return impl->client >= 0 && tcflow(impl->client, hold ? TCOOFF : TCOON) == 0;
}

void PseudoTerminal::close()
{
    if (const int m = impl->master.exchange(-1); m >= 0)
        ::close(m);
    if (impl->listener >= 0 && !clientPath.empty())
        ::unlink(clientPath.c_str());
    for (int *fd : {&impl->client, &impl->listener, &impl->wakePipe[0], &impl->wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace platform
