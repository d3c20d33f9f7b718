#pragma once
/// TCP over IPv4 and IPv6, as a LAN instrument serves it: one listening
/// socket, and connections read with a time limit and written whole.

#include "platform/Status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::net {

/// An IPv4 or an IPv6 address.
struct Address {
    bool v6 = false;
    /// In network order: the first 4 of an IPv4 address, all 16 of an IPv6 one.
    std::array<std::uint8_t, 16> bytes{};

    /// The IPv4 address `a`, in host order (0x7F000001 is 127.0.0.1).
    static Address ipv4(std::uint32_t a);
    bool loopback() const;
    bool operator==(const Address &o) const { return v6 == o.v6 && bytes == o.bytes; }
    bool operator!=(const Address &o) const { return !(*this == o); }
};

/// "127.0.0.1", "::1" and the like into `a`; false for anything else.
bool parseAddress(const std::string &text, Address &a);
/// "127.0.0.1" or "::1".
std::string addressText(const Address &a);
/// The address with its port, as a URL writes them: "127.0.0.1:5025", "[::1]:5025".
std::string endpointText(const Address &a, std::uint16_t port);

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open() const;
    /// The peer's address.
    Address peer() const;
    /// Reads what has come, up to `size` bytes, waiting at most `timeoutMs`:
    /// the count read, 0 when the time ran out, -1 when the peer has gone
    /// or the connection failed.
    long read(char *buf, std::size_t size, int timeoutMs);
    /// Connects to `address`:`port`, waiting at most `timeoutMs`.
    Status connect(const Address &address, std::uint16_t port, int timeoutMs);
    /// Writes all of `data`, waiting at most `timeoutMs` for room at a time.
    Status write(const std::string &data, int timeoutMs);
    void close();

private:
    friend class Listener;
    friend struct Waiter;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    /// Listens on `address`:`port` (port 0: one the system chooses).
    Status listen(const Address &address, std::uint16_t port);
    /// The port listened on.
    std::uint16_t port() const;
    /// Waits at most `timeoutMs` for a connection: true with `c` open, or
    /// false when none came (or the listener was woken).
    bool accept(Connection &c, int timeoutMs);
    /// Ends an accept() or a waitAny() on it in progress, and every later
    /// one, from any thread.
    void wake();
    void close();

private:
    friend struct Waiter;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/// What waitAny() found: a newcomer on each listener, bytes (or a close) on
/// each connection.
struct Ready {
    std::vector<bool> listeners;
    std::vector<bool> connections;
};

/// Waits at most `timeoutMs` until a listener has a newcomer or a
/// connection has bytes or has gone; null entries are not watched. Ends
/// early when the first listener is woken.
Ready waitAny(const std::vector<Listener *> &listeners, const std::vector<Connection *> &conns, int timeoutMs);

} // namespace platform::net
