/*
 * Provides TCP connections and listeners over Winsock, with time-outs made by waiting in select()
 * before a socket call. Each Impl owns one socket, and INVALID_SOCKET marks it as closed, so
 * closing twice does no harm. A listener hands an accepted socket to a Connection, which closes it
 * in turn. Waits on listeners run in slices of at most 100 ms, because wake() only sets a flag
 * that is looked at between slices. Winsock is started on first use, before a socket is created.
 */
#include "platform/Sockets.h"

// Before windows.h, which Wide.h brings.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "Wide.h"
#include "platform/SocketAddress.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform::net {

namespace {

/// Winsock, started once for the process.
bool started()
{
    // The static is initialised once even if several threads arrive together, and a failed start
    // is remembered, not tried again.
    static const bool ok = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return ok;
}

Status failure()
{
    // The code is read before anything else runs, since a later system call could replace it.
    const int e = WSAGetLastError();
    return Status::failed(systemMessage(static_cast<DWORD>(e)), e);
}

/// Waits at most `ms` for `s` to be readable (or writable): 1, 0 on time-out, -1 on failure.
int waitFor(SOCKET s, bool write, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // 2500 ms becomes 2 s and 500000 microseconds. A negative ms passes no timeval at all, which
    // makes select() wait without limit.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, ms < 0 ? nullptr : &tv);
    return n == SOCKET_ERROR ? -1 : n;
}

} // namespace

bool parseAddress(const std::string &text, Address &a)
{
    started();
    return detail::parse(text, a);
}

std::string addressText(const Address &a)
{
    started();
    return detail::text(a);
}

struct Connection::Impl {
    SOCKET s = INVALID_SOCKET;
    Address peer;
};

Connection::Connection() : impl(std::make_unique<Impl>()) {}

Connection::~Connection()
{
    close();
}

bool Connection::open() const
{
    return impl->s != INVALID_SOCKET;
}

Address Connection::peer() const
{
    return impl->peer;
}

long Connection::read(char *buf, std::size_t size, int timeoutMs)
{
    if (impl->s == INVALID_SOCKET)
        return -1;
    const int ready = waitFor(impl->s, false, timeoutMs);
    if (ready <= 0)
        return ready;
    const int n = recv(impl->s, buf, static_cast<int>(size > 65536 ? 65536 : size), 0);
    // recv() gives 0 when the peer has closed its side; that becomes -1 here because 0 already
    // means a time-out to the caller.
    return n > 0 ? n : -1;
}

Status Connection::write(const std::string &data, int timeoutMs)
{
    // The time-out is granted anew before each send, so a slow peer that keeps taking data can
    // make the whole call last longer. 150000 bytes go out as 65536, 65536 and 18928 if each send
    // takes its full chunk. Empty data succeeds without touching the socket.
    std::size_t done = 0;
    while (done < data.size()) {
        const int ready = waitFor(impl->s, true, timeoutMs);
        if (ready == 0)
            return Status::failed("the client takes no answer", WSAETIMEDOUT);
        if (ready < 0)
            return failure();
        const std::size_t chunk = data.size() - done > 65536 ? 65536 : data.size() - done;
        const int n = send(impl->s, data.data() + done, static_cast<int>(chunk), 0);
        if (n == SOCKET_ERROR)
            return failure();
        // send() may take less than the chunk, so the next round starts after what was really
        // taken.
        done += static_cast<std::size_t>(n);
    }
    return Status();
}

void Connection::close()
{
    if (impl->s != INVALID_SOCKET)
        closesocket(impl->s);
    impl->s = INVALID_SOCKET;
}

struct Listener::Impl {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    // Atomic because wake() is meant to be called while another thread waits in accept() or
    // waitAny().
    std::atomic<bool> woken{false};
};

Listener::Listener() : impl(std::make_unique<Impl>()) {}

Listener::~Listener()
{
    close();
}

Status Listener::listen(const Address &address, std::uint16_t port)
{
    close();
    if (!started())
        return Status::failed("the system's sockets cannot be started");
    // A wake() from before this call must not end the first accept() on the new socket.
    impl->woken = false;
    impl->s = socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (impl->s == INVALID_SOCKET)
        return failure();
    // One server per port, as on other systems: no second bind onto a port in use.
    const BOOL exclusive = TRUE;
    // This option has to be set before bind() to have effect.
    setsockopt(impl->s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive), sizeof exclusive);
    if (address.v6) { // [::] is IPv6 alone, as on other systems
        const DWORD only = 1;
        setsockopt(impl->s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&only), sizeof only);
    }
    int size = 0;
    sockaddr_storage a = detail::systemAddress(address, port, size);
    if (bind(impl->s, reinterpret_cast<sockaddr *>(&a), size) == SOCKET_ERROR ||
        ::listen(impl->s, 16) == SOCKET_ERROR) {
        // The error is captured before close(), whose closesocket() could overwrite it.
        const Status failed = failure();
        close();
        return failed;
    }
    int len = sizeof a;
    // With port 0 the system picks a free one, so the bound address is read back for port() to
    // report.
    getsockname(impl->s, reinterpret_cast<sockaddr *>(&a), &len);
    detail::addressOf(a, impl->port);
    return Status();
}

std::uint16_t Listener::port() const
{
    return impl->port;
}

bool Listener::accept(Connection &c, int timeoutMs)
{
    // In short waits, so that wake() is heard; once at least, for a time-out of 0.
    for (int waited = 0; !impl->woken && impl->s != INVALID_SOCKET; waited += 100) {
        // A time-out of 250 ms waits 100, 100 and 50 ms and then returns false; a time-out of 0
        // polls once. A negative one goes on in slices of 100 ms until a client comes or wake() is
        // called.
        const int slice = timeoutMs < 0 ? 100 : std::min(100, timeoutMs - waited);
        if (waitFor(impl->s, false, std::max(slice, 0)) <= 0) {
            if (timeoutMs >= 0 && waited + 100 >= timeoutMs)
                return false;
            continue;
        }
        sockaddr_storage a{};
        int len = sizeof a;
        const SOCKET s = ::accept(impl->s, reinterpret_cast<sockaddr *>(&a), &len);
        if (s == INVALID_SOCKET)
            return false;
        const BOOL one = TRUE;
        // Small answers go out at once instead of being held back until earlier data is
        // acknowledged.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
        // The connection passed in is replaced only now that a client has been accepted; when
        // accept() returns false it is left as it was.
        c.close();
        c.impl->s = s;
        std::uint16_t peerPort = 0;
        c.impl->peer = detail::addressOf(a, peerPort);
        return true;
    }
    return false;
}

void Listener::wake()
{
    // The flag stays set until the next listen(), so later calls of accept() return false at once.
    // A waiting one notices within about 100 ms.
    impl->woken = true;
}

void Listener::close()
{
    if (impl->s != INVALID_SOCKET)
        closesocket(impl->s);
    impl->s = INVALID_SOCKET;
}

// Waits on listeners and connections together for waitAny(). The results keep the order and size
// of the two input vectors, and null or closed entries stay false. All false means a time-out, a
// wake or a failed select().
struct Waiter {
    static Ready wait(const std::vector<Listener *> &listeners, const std::vector<Connection *> &conns,
                      int timeoutMs)
    {
        Ready r{std::vector<bool>(listeners.size(), false), std::vector<bool>(conns.size(), false)};
        const Listener *first = listeners.empty() ? nullptr : listeners[0];
        auto open = [](SOCKET s) { return s != INVALID_SOCKET; };
        // In short waits, so that wake() is heard.
        for (int waited = 0; first == nullptr || !first->impl->woken; waited += 100) {
            // select() overwrites the set with the sockets that are ready, so it is filled again
            // in every round.
            fd_set set;
            FD_ZERO(&set);
            for (Listener *l : listeners)
                if (l != nullptr && open(l->impl->s))
                    FD_SET(l->impl->s, &set);
            for (Connection *c : conns)
                if (c != nullptr && open(c->impl->s))
                    FD_SET(c->impl->s, &set);
            const int slice = timeoutMs < 0 ? 100 : std::max(0, std::min(100, timeoutMs - waited));
            timeval tv{0, slice * 1000};
            // Winsock's select() fails when it is given no sockets, so an empty set sleeps for the
            // slice instead.
            const int n = set.fd_count == 0 ? (Sleep(static_cast<DWORD>(slice)), 0) : select(0, &set, nullptr, nullptr, &tv);
            if (n == SOCKET_ERROR)
                return r;
            if (n > 0) {
                for (std::size_t i = 0; i < listeners.size(); ++i)
                    r.listeners[i] = listeners[i] != nullptr && open(listeners[i]->impl->s) &&
                                     FD_ISSET(listeners[i]->impl->s, &set) != 0;
                for (std::size_t i = 0; i < conns.size(); ++i)
                    r.connections[i] =
                        conns[i] != nullptr && open(conns[i]->impl->s) && FD_ISSET(conns[i]->impl->s, &set) != 0;
                return r;
            }
            if (timeoutMs >= 0 && waited + 100 >= timeoutMs)
                return r;
        }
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
    if (!started())
        return Status::failed("the system's sockets cannot be started");
    const SOCKET s = socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return failure();
    // A blocking connect() would wait as long as the system likes; non-blocking, it returns at
    // once and select() applies timeoutMs.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int size = 0;
    const sockaddr_storage a = detail::systemAddress(address, port, size);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&a), size) == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            const Status failed = failure();
            closesocket(s);
            return failed;
        }
        // Winsock reports a failed connection attempt in the exception set, not the writable one,
        // so both are watched. A refusal and a time-out both end as "no answer".
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed) != 0) {
            closesocket(s);
            return Status::failed("no answer", WSAETIMEDOUT);
        }
    }
    // The socket goes back to blocking mode and is stored only once connected, so a failed attempt
    // leaves this Connection closed.
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    impl->s = s;
    impl->peer = address;
    return Status();
}

} // namespace platform::net
