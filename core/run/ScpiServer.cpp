/*
 * Serves an SCPI instrument to several TCP clients from one thread, and reads the options that say
 * where to listen and whom to let in. start() opens the listeners, then launches serve(), whose
 * loop waits on the sockets together, passes bytes to each client's ScpiSession and writes back
 * the answers. Control connections come in on a second listener; each is paired with a data
 * connection where one fits, and clears its session on request. The client lists are local to
 * serve() and need no lock; stop() reaches the loop through a flag and a wake, and joins it before
 * freeing anything.
 */
#include "run/ScpiServer.h"

#include <algorithm>
#include <optional>

bool Network::holds(const platform::net::Address &a) const
{
    if (a.v6 != address.v6)
        return false;
    for (int bit = 0; bit < bits; ++bit) {
        const std::size_t i = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((a.bytes[i] & mask) != (address.bytes[i] & mask))
            return false;
    }
    return true;
}

namespace {

/// "::1" from "[::1]"; other text as it is.
std::string unbracketed(const std::string &text)
{
    return text.size() >= 2 && text.front() == '[' && text.back() == ']' ? text.substr(1, text.size() - 2) : text;
}

} // namespace

// Builds the result in a local, so a failed read leaves n untouched. Without a slash the prefix is
// the full length, 32 or 128, which makes the network a single address.
bool parseNetwork(const std::string &text, Network &n)
{
    const std::size_t slash = text.find('/');
    Network got;
    if (!platform::net::parseAddress(unbracketed(text.substr(0, slash)), got.address))
        return false;
    const int most = got.address.v6 ? 128 : 32;
    got.bits = most;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // At most three digits get through, so std::stoi cannot throw; "999" passes here and fails
        // against the family's length below.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        got.bits = std::stoi(bits);
        if (got.bits > most)
            return false;
    }
    n = got;
    return true;
}

// Without a colon the whole text is the port and o.address keeps what it held. On an error o may
// be partly changed, since the address is written before the port and the networks are checked.
std::string readServeOptions(const std::string &where, const std::string &allow, const std::string &whereName,
                             const std::string &allowName, ScpiServerOptions &o)
{
    // An IPv6 address goes in brackets, as in a URL: its own colons are not the port's.
    const std::size_t colon = where.rfind(':');
    const std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
    if (colon != std::string::npos) {
        const std::string host = where.substr(0, colon);
        const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        if ((host.find(':') != std::string::npos && !bracketed) ||
            !platform::net::parseAddress(unbracketed(host), o.address) || o.address.v6 != bracketed)
            return whereName + " takes [ADDRESS:]PORT, with ADDRESS such as 127.0.0.1, 0.0.0.0, [::1] or [::]";
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port) > 65535)
        return whereName + " takes a port from 0 to 65535";
    o.port = static_cast<std::uint16_t>(std::stol(port));
    o.allow.clear();
    // The <= hands the empty item after a trailing comma to parseNetwork() too. When no comma is
    // left, min() turns npos into the size, and at becomes size + 1, which ends the loop.
    for (std::size_t at = 0; !allow.empty() && at <= allow.size();) {
        const std::size_t comma = std::min(allow.find(',', at), allow.size());
        Network n;
        if (!parseNetwork(allow.substr(at, comma - at), n))
            return allowName + " takes networks such as 192.168.1.0/24 or fd00::/8, separated by commas: " + allow;
        o.allow.push_back(n);
        at = comma + 1;
    }
    if (!o.address.loopback() && o.allow.empty())
        return whereName + " on " + platform::net::addressText(o.address) + " needs " + allowName +
               " with the networks that may connect: SCPI has no login";
    return std::string();
}

ScpiServer::ScpiServer(ScpiInstrument &instrument, ScpiServerOptions options)
    : instrument(instrument), options(std::move(options))
{
}

ScpiServer::~ScpiServer()
{
    stop();
}

void ScpiServer::event(const std::string &text)
{
    if (eventFn)
        eventFn(text);
}

// Each listener opens only if the one before it did, and a failure closes them all again. The
// ports are settled before publish() and the thread, which both use them.
platform::Status ScpiServer::start()
{
    platform::Status listening = listener.listen(options.address, options.port);
    if (listening)
        listening = controlListener.listen(options.address, 0);
    if (listening && options.vxi11) {
        vxi = std::make_unique<Vxi11Face>(
            instrument, [this](const std::string &e) { event(e); },
            [this](const platform::net::Address &a) { return allowed(a); });
        listening = vxi->start(options.address);
    }
    if (!listening) {
        vxi.reset();
        controlListener.close();
        listener.close();
        return listening;
    }
    instrument.setControlPort(controlListener.port());
    if (options.mdns && !options.address.loopback())
        publish();
    // Still set after an earlier stop(); serve() would leave at once if it were not cleared before
    // the thread starts.
    stopping = false;
    thread = std::thread([this] { serve(); });
    return listening;
}

// The flag is set before the wake, so that the woken loop sees it. What follows the join is used
// by serve() until it returns; joinable() covers a start() that failed or never ran.
void ScpiServer::stop()
{
    stopping = true;
    listener.wake();
    if (thread.joinable())
        thread.join();
    published.reset(); // the services are withdrawn
    vxi.reset();
    controlListener.close();
    listener.close();
}

void ScpiServer::publish()
{
    // What a client that browses needs to tell the benches apart.
    const std::vector<std::string> txt{"txtvers=1", "model=" + instrument.generatorText(),
                                       "serialport=" + instrument.portText()};
    std::vector<platform::mdns::Service> services{{"_scpi-raw._tcp", listener.port(), txt}};
    if (vxi)
        services.push_back({"_vxi-11._tcp", vxi->corePort(), txt});
    published = std::make_unique<platform::mdns::Publisher>([this](const std::string &e) { event(e); });
    std::string why;
    if (!published->publish("Zelt on %h", options.address.v6, services, why)) {
        event("not published on mDNS: " + why);
        published.reset();
    }
}

std::uint16_t ScpiServer::vxi11Port() const
{
    return vxi ? vxi->corePort() : 0;
}

bool ScpiServer::allowed(const platform::net::Address &peer) const
{
    if (options.allow.empty())
        return true;
    for (const Network &n : options.allow)
        if (n.holds(peer))
            return true;
    return false;
}

// One data connection. It is held by unique_ptr so that its address stays put when the list
// changes: waitAny() gets a pointer to c, and the controller is recognised by the address of
// session.client.
struct ScpiServer::Peer {
    explicit Peer(ScpiInstrument &instrument) : session(instrument) {}
    platform::net::Connection c;
    std::string who;
    ScpiSession session;
    std::uint64_t id = 0;
};

/// A control connection: device clear for the data connection it is paired with.
struct ScpiServer::Control {
    platform::net::Connection c;
    std::string who;
    std::string line;
    std::uint64_t peer = 0; ///< the id of its data connection; 0 for none
};

// The order of watched must match the reads of r.connections after the wait: peers, then controls,
// then what vxi adds. With 2 peers and 1 control, the control is at index 2 and vxi starts at 3.
void ScpiServer::serve()
{
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::unique_ptr<Control>> controls;
    std::uint64_t nextId = 1;
    const ScpiInstrument::Client *controller = nullptr;
    while (!stopping) {
        std::vector<platform::net::Listener *> listening{&listener, &controlListener};
        std::vector<platform::net::Connection *> watched;
        // A full session is given as nullptr rather than left out, which would shift the index of
        // the connections after it.
        for (const auto &p : peers) // what waits behind a *OPC? is bounded; the rest stays with the client
            watched.push_back(p->session.full() ? nullptr : &p->c);
        for (const auto &c : controls)
            watched.push_back(&c->c);
        if (vxi)
            vxi->watch(listening, watched);
        // The wait is bounded even without traffic, so that held answers and time limits are
        // looked at regularly.
        const platform::net::Ready r = platform::net::waitAny(listening, watched, 100);
        if (stopping)
            break;
        const std::size_t peerCount = peers.size(), controlCount = controls.size();
        std::vector<std::uint64_t> goneIds;
        // at moves on every turn, i only when the peer stays. If peer 1 of 3 is erased, the old
        // peer 2 becomes peers[1] and is still matched with slot 2.
        for (std::size_t i = 0, at = 0; i < peers.size(); ++at) {
            if (serveSome(*peers[i], r.connections[at])) {
                ++i;
                continue;
            }
            event("client " + peers[i]->who + " gone");
            goneIds.push_back(peers[i]->id);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (std::size_t i = 0, at = peerCount; i < controls.size(); ++at) {
            Control &c = *controls[i];
            if (std::find(goneIds.begin(), goneIds.end(), c.peer) != goneIds.end())
                c.peer = 0;
            if (serveControl(c, r.connections[at], peers)) {
                ++i;
                continue;
            }
            controls.erase(controls.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (vxi)
            vxi->serve(r, 2, peerCount + controlCount);
        // Newcomers are admitted after the loops, since r has no slot for them until the next
        // wait.
        if (r.listeners[0])
            admit(peers, nextId);
        if (r.listeners[1])
            admitControl(controls, peers);
        // Who is in control, for the window's status bar.
        if (instrument.inControlNow() != controller) {
            controller = instrument.inControlNow();
            std::string who = vxi ? vxi->whoHas(controller) : std::string();
            for (const auto &p : peers)
                if (&p->session.client == controller)
                    who = p->who;
            if (clientFn)
                clientFn(who);
        }
    }
    // Stopping: the run was ended first, so a client that waited for it
    // hears its end before the close.
    for (const auto &p : peers) {
        std::string answers, why;
        if (p->session.waiting() && (void(p->session.carryOn(answers, why)), !answers.empty()))
            (void)p->c.write(answers, options.writeMs);
    }
    peers.clear();
    if (vxi)
        vxi->stop();
    if (controller != nullptr && clientFn)
        clientFn(std::string());
}

// Pairs by going through the peers in the order they came; >= lets the later one win a tie. With
// asked values 0, 0 the newest is taken, with 0, 7, 0 the second. If none fits, c->peer stays 0
// and the connection is kept unpaired.
void ScpiServer::admitControl(std::vector<std::unique_ptr<Control>> &controls,
                              const std::vector<std::unique_ptr<Peer>> &peers)
{
    auto c = std::make_unique<Control>();
    if (!controlListener.accept(c->c, 0))
        return;
    c->who = platform::net::addressText(c->c.peer());
    if (!allowed(c->c.peer()) || controls.size() >= maxClients) {
        event("client " + c->who + " refused a control connection");
        return;
    }
    // Its data connection: from the same address, not paired yet, the last
    // to ask for the control port, else the newest.
    std::uint64_t asked = 0;
    for (const auto &p : peers) {
        const bool paired = std::any_of(controls.begin(), controls.end(), [&](const auto &o) { return o->peer == p->id; });
        if (paired || p->c.peer() != c->c.peer())
            continue;
        if (p->session.client.controlPortAsked() >= asked) {
            asked = p->session.client.controlPortAsked();
            c->peer = p->id;
        }
    }
    event("client " + c->who + " connected for device clear");
    controls.push_back(std::move(c));
}

// Gathers bytes in c.line across reads, so "DC" in one and "L\r\n" in the next still make one
// command.
bool ScpiServer::serveControl(Control &c, bool readable, std::vector<std::unique_ptr<Peer>> &peers)
{
    if (!readable)
        return true;
    char buf[512];
    const long n = c.c.read(buf, sizeof buf, 0);
    if (n < 0)
        return false;
    for (long i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            if (c.line.size() >= 64) { // no command of it is this long
                event("client " + c.who + " closed: its control connection sent no command");
                return false;
            }
            c.line += buf[i];
            continue;
        }
        std::string command = c.line;
        c.line.clear();
        if (!command.empty() && command.back() == '\r')
            command.pop_back();
        if (command != "DCL")
            continue; // nothing else is asked there
        for (const auto &p : peers)
            if (p->id == c.peer) {
                p->session.clear();
                event("client " + p->who + " cleared");
            }
        // Sent after the clear, so a client that reads it knows its earlier input and wait are
        // gone. An unpaired connection gets the reply too.
        if (!c.c.write("DCL\n", options.writeMs))
            return false;
    }
    return true;
}

void ScpiServer::admit(std::vector<std::unique_ptr<Peer>> &peers, std::uint64_t &nextId)
{
    auto p = std::make_unique<Peer>(instrument);
    p->id = nextId++;
    if (!listener.accept(p->c, 0))
        return;
    p->who = platform::net::addressText(p->c.peer());
    // Tested before the client limit, so an address outside the networks is not sent the notice
    // that the server is full.
    if (!allowed(p->c.peer())) {
        event("client " + p->who + " refused: not in the networks allowed");
        return; // closed at once, unanswered
    }
    if (peers.size() >= maxClients) {
        // No line end: a client that reads lines cannot take it for an answer.
        (void)p->c.write("Zelt serves " + std::to_string(maxClients) + " clients at once; try again later.", 1000);
        event("client " + p->who + " refused: " + std::to_string(maxClients) + " clients are connected");
        return;
    }
    event("client " + p->who + " connected");
    peers.push_back(std::move(p));
}

// Called for each peer in every round, readable or not. With n at 0, take() leaves buf alone and
// carries on what the session holds, which is how an answer held until the run's end gets out.
bool ScpiServer::serveSome(Peer &p, bool readable)
{
    long n = 0;
    char buf[65536];
    if (readable && !p.session.full())
        n = p.c.read(buf, sizeof buf, 0);
    if (n < 0) {
        if (p.session.partial()) {
            ++cut;
            event("client " + p.who + " cut off a message by closing, after " + std::to_string(p.session.partBytes()) +
                  " bytes (" + std::to_string(cut.load()) + " so far)");
        }
        return false; // gone: a run goes on
    }
    std::string answers, why;
    const bool goOn = p.session.take(buf, static_cast<std::size_t>(n), answers, why);
    // Written before goOn is looked at, so a client closed for a fatal message still gets the
    // answers up to it.
    if (!answers.empty() && !p.c.write(answers, options.writeMs)) {
        event("client " + p.who + " closed: it takes no answer");
        return false;
    }
    if (!goOn) {
        event("client " + p.who + " closed: " + why);
        return false;
    }
    if (n > 0)
        return true;
    // The limit for a partial message grows with its size: at 1,000,000 bytes and the default
    // partialMs it is 10000 + 10000 = 20000 ms. A client that waits for the run's end is exempt
    // from the idle limit, as the silence is not its own.
    if (p.session.partial()) {
        // A large block may take a while: 100 KiB a second on top.
        if (p.session.msInPart() >= options.partialMs + static_cast<long>(p.session.partBytes() / 100)) {
            event("client " + p.who + " closed: a message left part way");
            return false;
        }
    } else if (!p.session.waiting() && p.session.msSinceMessage() >= options.idleMs) {
        event("client " + p.who + " closed: idle");
        return false;
    }
    return true;
}
