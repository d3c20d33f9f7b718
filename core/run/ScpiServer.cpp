#include "run/ScpiServer.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

namespace {

using steady = std::chrono::steady_clock;

long msSince(steady::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count());
}

} // namespace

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
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        got.bits = std::stoi(bits);
        if (got.bits > most)
            return false;
    }
    n = got;
    return true;
}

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

platform::Status ScpiServer::start()
{
    const platform::Status listening = listener.listen(options.address, options.port);
    if (!listening)
        return listening;
    stopping = false;
    thread = std::thread([this] { serve(); });
    return listening;
}

void ScpiServer::stop()
{
    stopping = true;
    listener.wake();
    if (thread.joinable())
        thread.join();
    listener.close();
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

struct ScpiServer::Peer {
    Peer(ScpiInstrument &instrument) : client(instrument), reader(ScpiInstrument::maxProgram() + 64) {}
    platform::net::Connection c;
    std::string who;
    ScpiInstrument::Client client;
    scpi::Reader reader;
    std::deque<scpi::Message> queued; // behind a message that waits for the run's end
    std::size_t queuedBytes = 0;
    // The timers count from the start of what they time, not from the last
    // byte, so that a trickle of bytes cannot keep a client in control.
    steady::time_point lastMessage = steady::now(), messageStart = lastMessage;
    std::size_t messageBytes = 0;
};

void ScpiServer::serve()
{
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<platform::net::Connection *> watched;
    std::vector<bool> readable;
    const ScpiInstrument::Client *controller = nullptr;
    while (!stopping) {
        watched.clear();
        for (const auto &p : peers) // what waits behind a *OPC? is bounded; the rest stays with the client
            watched.push_back(p->queuedBytes <= maxQueuedBytes ? &p->c : nullptr);
        const bool newcomer = listener.wait(watched, 100, readable);
        if (stopping)
            break;
        for (std::size_t i = 0; i < peers.size();) {
            if (serveSome(*peers[i], readable[i])) {
                ++i;
                continue;
            }
            event("client " + peers[i]->who + " gone");
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            readable.erase(readable.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (newcomer)
            admit(peers);
        // Who is in control, for the window's status bar.
        if (instrument.inControlNow() != controller) {
            controller = instrument.inControlNow();
            std::string who;
            for (const auto &p : peers)
                if (&p->client == controller)
                    who = p->who;
            if (clientFn)
                clientFn(who);
        }
    }
    // Stopping: the run was ended first, so a client that waited for it
    // hears its end before the close.
    for (const auto &p : peers)
        if (instrument.waiting(p->client))
            if (const std::optional<std::string> a = instrument.resume(p->client); a && !a->empty())
                (void)p->c.write(*a, options.writeMs);
    peers.clear();
    if (controller != nullptr && clientFn)
        clientFn(std::string());
}

void ScpiServer::admit(std::vector<std::unique_ptr<Peer>> &peers)
{
    auto p = std::make_unique<Peer>(instrument);
    if (!listener.accept(p->c, 0))
        return;
    p->who = platform::net::addressText(p->c.peer());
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

bool ScpiServer::serveSome(Peer &p, bool readable)
{
    auto answer = [&](const std::string &a) {
        if (a.empty() || p.c.write(a, options.writeMs))
            return true;
        event("client " + p.who + " closed: it takes no answer");
        return false;
    };
    // Carries out what came, in order, up to a message that waits.
    auto carryOut = [&] {
        while (!instrument.waiting(p.client) && !p.queued.empty()) {
            const scpi::Message m = std::move(p.queued.front());
            p.queued.pop_front();
            const std::string a = instrument.execute(p.client, m);
            if (m.fatal) {
                event("client " + p.who + " closed: " + m.errorText);
                return false;
            }
            if (!answer(a))
                return false;
            p.lastMessage = steady::now();
        }
        if (p.queued.empty())
            p.queuedBytes = 0;
        return true;
    };
    if (instrument.waiting(p.client)) {
        if (const std::optional<std::string> a = instrument.resume(p.client)) {
            if (!answer(*a))
                return false;
            p.lastMessage = steady::now();
        }
    } else {
        instrument.poll(p.client);
    }
    if (!carryOut())
        return false;
    long n = 0;
    char buf[65536];
    if (readable && p.queuedBytes <= maxQueuedBytes)
        n = p.c.read(buf, sizeof buf, 0);
    if (n < 0) {
        if (p.reader.partial()) {
            ++cut;
            event("client " + p.who + " cut off a message by closing, after " + std::to_string(p.messageBytes) +
                  " bytes (" + std::to_string(cut.load()) + " so far)");
        }
        return false; // gone: a run goes on
    }
    if (n == 0) {
        if (p.reader.partial()) {
            // A large block may take a while: 100 KiB a second on top.
            const long allowed = options.partialMs + static_cast<long>(p.messageBytes / 100);
            if (msSince(p.messageStart) >= allowed) {
                event("client " + p.who + " closed: a message left part way");
                return false;
            }
        } else if (!instrument.waiting(p.client) && msSince(p.lastMessage) >= options.idleMs) {
            event("client " + p.who + " closed: idle");
            return false;
        }
        return true;
    }
    if (!p.reader.partial()) {
        p.messageStart = steady::now();
        p.messageBytes = 0;
    }
    std::vector<scpi::Message> messages;
    p.reader.feed(buf, static_cast<std::size_t>(n), messages);
    if (!messages.empty()) {
        p.lastMessage = steady::now();
        if (p.reader.partial()) { // the next one began in these bytes
            p.messageStart = p.lastMessage;
            p.messageBytes = 0;
        }
    }
    p.messageBytes += static_cast<std::size_t>(n);
    for (scpi::Message &m : messages)
        p.queued.push_back(std::move(m));
    if (instrument.waiting(p.client))
        p.queuedBytes += static_cast<std::size_t>(n);
    return carryOut();
}
