#pragma once
/// The instrument as VXI-11 serves it: the core channel (links, writes,
/// reads, the status byte, device clear, locks) and the abort channel, in
/// ONC RPC over TCP, the core registered with the system's portmapper.
/// Served on the SCPI server's thread, beside its raw socket, through the
/// same instrument; a link's lock is the control of the raw socket's clients.

#include "platform/Sockets.h"
#include "run/OncRpc.h"
#include "run/ScpiInstrument.h"
#include "run/ScpiSession.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Vxi11Face {
public:
    static constexpr std::uint32_t coreProgram = 0x0607AF, abortProgram = 0x0607B0, version = 1;
    /// The links served at once; one more is refused (out of resources).
    static constexpr std::size_t maxLinks = 4;
    /// The channels (TCP connections) served at once, of each kind.
    static constexpr std::size_t maxChannels = 8;
    /// The most bytes a write takes, as create_link tells the client.
    static constexpr std::uint32_t maxRecvSize = 1u << 20;

    /// `event` hears what happens to clients; `allowed` says whom to serve.
    Vxi11Face(ScpiInstrument &instrument, std::function<void(const std::string &)> event,
              std::function<bool(const platform::net::Address &)> allowed);
    ~Vxi11Face();
    Vxi11Face(const Vxi11Face &) = delete;
    Vxi11Face &operator=(const Vxi11Face &) = delete;

    /// Listens on both channels of `address`, and registers the core
    /// channel with the portmapper (saying so through the events when it cannot).
    platform::Status start(const platform::net::Address &address);
    /// Takes the registration back and closes every channel; a run goes on.
    void stop();
    std::uint16_t corePort() const { return coreListener.port(); }
    std::uint16_t abortPort() const { return abortListener.port(); }

    /// Appends what to wait on.
    void watch(std::vector<platform::net::Listener *> &listeners, std::vector<platform::net::Connection *> &conns);
    /// Serves what the wait found, its own part of it from these offsets.
    void serve(const platform::net::Ready &ready, std::size_t listenerAt, std::size_t connectionAt);
    /// The client behind `client` if it is a link's ("" if not).
    std::string whoHas(const ScpiInstrument::Client *client) const;
    /// The links open now.
    std::size_t links() const { return linkList.size(); }

private:
    struct Channel;
    struct Link;
    ScpiInstrument &instrument;
    std::function<void(const std::string &)> event;
    std::function<bool(const platform::net::Address &)> allowed;
    platform::net::Listener coreListener, abortListener;
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<Link>> linkList;
    std::uint32_t nextLink = 1;
    bool registered = false;

    void admit(platform::net::Listener &from, bool abortChannel);
    /// Reads what `c` sent and answers its calls: false when it has gone.
    bool serveChannel(Channel &c, bool readable);
    /// The reply to one call of `c`, or "" for a reply that comes later.
    std::string answer(Channel &c, rpc::Call &call);
    std::string coreCall(Channel &c, rpc::Call &call);
    std::string abortCall(rpc::Call &call);
    Link *link(std::uint32_t id);
    void closeLink(Link &l);
    /// Carries out what waits on `l` and answers a read that waits when it can.
    void carryOn(Link &l);
    /// The reply to `l`'s read that waits, with `error` or with what it can give.
    void answerRead(Link &l, std::uint32_t error);
    void registerCore();
};
