#pragma once
/// The SCPI instrument on a raw TCP socket, as LAN instruments serve it:
/// a few clients at once, one of them in control, commands and answers
/// ending in a newline. SCPI has no login: the networks allowed are the
/// boundary.

#include "platform/Mdns.h"
#include "platform/Sockets.h"
#include "run/ScpiInstrument.h"
#include "run/ScpiSession.h"
#include "run/Vxi11.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// An IPv4 or IPv6 network: "192.168.1.0/24", "fd00::/8", or one address.
struct Network {
    platform::net::Address address;
    int bits = 32;
    bool holds(const platform::net::Address &a) const;
};
/// Reads "192.168.1.0/24", "10.0.0.5", "fd00::/8" or "::1"; false for anything else.
bool parseNetwork(const std::string &text, Network &n);

struct ScpiServerOptions {
    platform::net::Address address = platform::net::Address::ipv4(0x7F000001); ///< 127.0.0.1 unless asked otherwise
    std::uint16_t port = 5025;                   ///< 0: one the system chooses
    /// The networks whose clients are served; empty: every client that can
    /// reach the address (only for a loopback address).
    std::vector<Network> allow;
    int idleMs = 10 * 60 * 1000; ///< a client that sends nothing this long is closed
    int partialMs = 10000;       ///< a message left part way this long is dropped, and its client closed
    int writeMs = 10000;         ///< a client that takes no answer this long is closed
    bool vxi11 = true;           ///< VXI-11 beside the raw socket, on the same address
    /// Published on the LAN by mDNS, when the address is not loopback alone.
    bool mdns = true;
};

/// Reads where to serve ("[ADDRESS:]PORT", an IPv6 ADDRESS in brackets)
/// and the networks allowed ("192.168.1.0/24,10.0.0.5", or "") into `o`: "" when both are good, else
/// what is wrong, in words that call them by the names the user gave them
/// (`whereName`, `allowName`). An address other than loopback needs
/// networks: anyone who could reach it could drive the generator.
std::string readServeOptions(const std::string &where, const std::string &allow, const std::string &whereName,
                             const std::string &allowName, ScpiServerOptions &o);

class ScpiServer {
public:
    ScpiServer(ScpiInstrument &instrument, ScpiServerOptions options);
    ~ScpiServer();
    ScpiServer(const ScpiServer &) = delete;
    ScpiServer &operator=(const ScpiServer &) = delete;

    /// Hears what happens to clients ("client 127.0.0.1 connected"), on the
    /// server's thread; set before start().
    void onEvent(std::function<void(const std::string &)> fn) { eventFn = std::move(fn); }
    /// Hears a client take control (its address) and give it up (""), on
    /// the server's thread; set before start().
    void onClient(std::function<void(const std::string &)> fn) { clientFn = std::move(fn); }
    /// The most clients served at once; one more is told so and closed.
    static constexpr std::size_t maxClients = 4;
    /// The messages that a client's close cut off part way, since start().
    unsigned long messagesCut() const { return cut; }
    /// Listens and serves on a thread of its own.
    platform::Status start();
    /// The port served.
    std::uint16_t port() const { return listener.port(); }
    /// The port of the control connection (device clear).
    std::uint16_t controlPort() const { return controlListener.port(); }
    /// VXI-11's core channel; 0 when it is not served.
    std::uint16_t vxi11Port() const;
    /// Stops serving and waits for the thread; a run goes on.
    void stop();

private:
    ScpiInstrument &instrument;
    const ScpiServerOptions options;
    platform::net::Listener listener, controlListener;
    std::unique_ptr<Vxi11Face> vxi;
    std::unique_ptr<platform::mdns::Publisher> published;
    void publish();
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::function<void(const std::string &)> eventFn;
    std::function<void(const std::string &)> clientFn;

    std::atomic<unsigned long> cut{0};

    struct Peer;
    struct Control;
    void serve();
    /// Takes a newcomer, or tells it why not and closes it.
    void admit(std::vector<std::unique_ptr<Peer>> &peers, std::uint64_t &nextId);
    void admitControl(std::vector<std::unique_ptr<Control>> &controls, const std::vector<std::unique_ptr<Peer>> &peers);
    /// Carries out a device clear that `c` asks for: false when it has gone.
    bool serveControl(Control &c, bool readable, std::vector<std::unique_ptr<Peer>> &peers);
    /// Reads what `p` sent (when `readable`) and carries out what it can:
    /// false when the client has gone or is to be closed.
    bool serveSome(Peer &p, bool readable);
    bool allowed(const platform::net::Address &peer) const;
    void event(const std::string &text);
};
