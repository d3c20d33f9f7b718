/*
 * Moves bytes over TCP with POSIX sockets, where poll() gives the waits for clients, data and
 * buffer room the caller's timeout. listen() binds a Listener, whose accept() then fills a
 * Connection that the caller owns; connect() fills one from the client's side. The descriptors
 * live in the Impl structs, where -1 means closed, and the destructors close them. A pipe in the
 * Listener lets wake() cut a wait short. waitAny() only tells what is ready: the caller still has
 * to accept or read.
 */
#include "platform/Sockets.h"

#include "platform/Files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SocketAddress.h"

namespace platform::net {

bool parseAddress(const std::string &text, Address &a)
{
    return detail::parse(text, a);
}

std::string addressText(const Address &a)
{
    return detail::text(a);
}

namespace {

#ifdef MSG_NOSIGNAL
constexpr int noSignal = MSG_NOSIGNAL; // a client that has gone is an error, not a signal
#else
constexpr int noSignal = 0;
#endif

// Call it straight after the failed call: errno is copied first, because a later call, even the
// one that makes the text, may change it.
Status failure()
{
    const int e = errno;
    return Status::failed(errorText(e), e);
}

} // namespace

struct Connection::Impl {
    int fd = -1;
    Address peer;
};

Connection::Connection() : impl(std::make_unique<Impl>()) {}

Connection::~Connection()
{
    close();
}

bool Connection::open() const
{
    return impl->fd >= 0;
}

Address Connection::peer() const
{
    return impl->peer;
}

// Returns the bytes read, 0 when the timeout passes with no data, and -1 when the connection is
// closed, fails or has been ended by the peer.
long Connection::read(char *buf, std::size_t size, int timeoutMs)
{
    if (impl->fd < 0)
        return -1;
    pollfd p{impl->fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
#ifdef TCP_QUICKACK
    // A client that waits for our acknowledgement before it sends more (no
    // TCP_NODELAY on its side) is acknowledged at once, not 40 ms later.
    const int one = 1;
    setsockopt(impl->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
    ssize_t n;
    do
        n = ::recv(impl->fd, buf, size, 0);
    while (n < 0 && errno == EINTR);
    // recv() gives 0 at the end of the stream; it becomes -1 here, since 0 already means a
    // timeout.
    return n > 0 ? static_cast<long>(n) : -1;
}

// Returns success only once all of the data is handed to the system. The timeout bounds each wait
// for buffer room, not the whole write, so a slow client that keeps reading can take longer.
Status Connection::write(const std::string &data, int timeoutMs)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_DONTWAIT makes this one call non-blocking on a blocking socket, so a full send
        // buffer leads to the poll() below and its timeout.
        const ssize_t n = ::send(impl->fd, data.data() + done, data.size() - done, noSignal | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failure();
        pollfd p{impl->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready == 0)
            return Status::failed("the client takes no answer", ETIMEDOUT);
        if (ready < 0 && errno != EINTR)
            return failure();
    }
    return Status();
}

void Connection::close()
{
    if (impl->fd >= 0)
        ::close(impl->fd);
    impl->fd = -1;
}

struct Listener::Impl {
    int fd = -1;
    int wakePipe[2] = {-1, -1};
    std::uint16_t port = 0;
};

Listener::Listener() : impl(std::make_unique<Impl>()) {}

Listener::~Listener()
{
    close();
}

Status Listener::listen(const Address &address, std::uint16_t port)
{
    close();
    if (::pipe(impl->wakePipe) != 0)
        return failure();
    for (int fd : impl->wakePipe) {
        // Close-on-exec keeps a program started from this process from holding the descriptor
        // open.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    impl->fd = ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (impl->fd < 0)
        return failure();
    fcntl(impl->fd, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.v6) // [::] is IPv6 alone: its clients are those that the networks allowed name
        setsockopt(impl->fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    int size = 0;
    sockaddr_storage a = detail::systemAddress(address, port, size);
    if (::bind(impl->fd, reinterpret_cast<sockaddr *>(&a), static_cast<socklen_t>(size)) != 0 ||
        ::listen(impl->fd, 16) != 0) {
        // The status is taken before close(), whose own calls may overwrite errno.
        const Status failed = failure();
        close();
        return failed;
    }
    // With port 0 the system picks a free port, so the bound number is read back for port().
    socklen_t len = sizeof a;
    getsockname(impl->fd, reinterpret_cast<sockaddr *>(&a), &len);
    detail::addressOf(a, impl->port);
    return Status();
}

std::uint16_t Listener::port() const
{
    return impl->port;
}

bool Listener::accept(Connection &c, int timeoutMs)
{
    if (impl->fd < 0)
        return false;
    pollfd p[2] = {{impl->fd, POLLIN, 0}, {impl->wakePipe[0], POLLIN, 0}};
    // A wake wins over a waiting client, who stays queued for a later accept().
    if (poll(p, 2, timeoutMs) <= 0 || (p[1].revents & POLLIN) != 0 || (p[0].revents & POLLIN) == 0)
        return false;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int fd = ::accept(impl->fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // answers go out at once
    // A Connection may be used again: its old socket is closed before the new one takes its place.
    c.close();
    c.impl->fd = fd;
    std::uint16_t peerPort = 0;
    c.impl->peer = detail::addressOf(a, peerPort);
    return true;
}

// Nothing reads the byte back, so the wake lasts until close() discards the pipe, and later waits
// return at once too. The pipe is non-blocking, so a full one cannot stall the caller.
void Listener::wake()
{
    if (impl->wakePipe[1] >= 0)
        (void)!::write(impl->wakePipe[1], "w", 1);
}

void Listener::close()
{
    for (int *fd : {&impl->fd, &impl->wakePipe[0], &impl->wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

struct Waiter {
    static Ready wait(const std::vector<Listener *> &listeners, const std::vector<Connection *> &conns,
                      int timeoutMs)
    {
        std::vector<pollfd> p;
        // Only the first listener's pipe is watched, so wake() ends this wait only when called on
        // that one.
        const int wake = !listeners.empty() && listeners[0] != nullptr ? listeners[0]->impl->wakePipe[0] : -1;
        p.push_back({wake, POLLIN, 0});
        for (Listener *l : listeners)
            p.push_back({l != nullptr ? l->impl->fd : -1, POLLIN, 0}); // poll() passes over -1
        for (Connection *c : conns)
            p.push_back({c != nullptr ? c->impl->fd : -1, POLLIN, 0});
        Ready r{std::vector<bool>(listeners.size(), false), std::vector<bool>(conns.size(), false)};
        int ready;
        do
            ready = poll(p.data(), p.size(), timeoutMs);
        while (ready < 0 && errno == EINTR);
        // A timeout, an error and a wake look alike to the caller: all flags false.
        if (ready <= 0 || (p[0].revents & POLLIN) != 0)
            return r;
        for (std::size_t i = 0; i < listeners.size(); ++i)
            r.listeners[i] = (p[1 + i].revents & POLLIN) != 0;
        // Slots run wake pipe, listeners, connections: with 2 listeners, connection 1 is p[1 + 2 +
        // 1] = p[4]. A hang-up or error counts as ready, so that read() gets to report it.
        for (std::size_t i = 0; i < conns.size(); ++i)
            r.connections[i] = (p[1 + listeners.size() + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        return r;
    }
};

Ready waitAny(const std::vector<Listener *> &listeners, const std::vector<Connection *> &conns, int timeoutMs)
{
    return Waiter::wait(listeners, conns, timeoutMs);
}

Status Connection::connect(const Address &address, std::uint16_t port, int timeoutMs)
{
    close();
    const int fd = ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return failure();
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Non-blocking only while connecting, so that poll() can apply the timeout; the flag is
    // cleared again on success.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int size = 0;
    const sockaddr_storage a = detail::systemAddress(address, port, size);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), static_cast<socklen_t>(size)) != 0) {
        if (errno != EINPROGRESS) {
            const Status failed = failure();
            ::close(fd);
            return failed;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (poll(&p, 1, timeoutMs) <= 0) {
            ::close(fd);
            return Status::failed("no answer", ETIMEDOUT);
        }
        // POLLOUT says the attempt has ended, not that it succeeded; SO_ERROR holds the outcome, 0
        // for connected.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            ::close(fd);
            return Status::failed(errorText(error), error);
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored only now, so a failed attempt leaves the Connection closed.
    impl->fd = fd;
    impl->peer = address;
    return Status();
}

} // namespace platform::net
