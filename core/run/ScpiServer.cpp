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

bool Network::holds(platform::net::Address a) const
{
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (a & mask) == (address & mask);
}

bool parseNetwork(const std::string &text, Network &n)
{
    const std::size_t slash = text.find('/');
    Network got;
    if (!platform::net::parseAddress(text.substr(0, slash), got.address))
        return false;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        got.bits = std::stoi(bits);
        if (got.bits > 32)
            return false;
    }
    n = got;
    return true;
}

std::string readServeOptions(const std::string &where, const std::string &allow, const std::string &whereName,
                             const std::string &allowName, ScpiServerOptions &o)
{
    const std::size_t colon = where.rfind(':');
    const std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
    if (colon != std::string::npos && !platform::net::parseAddress(where.substr(0, colon), o.address))
        return whereName + " takes [ADDRESS:]PORT, with ADDRESS such as 127.0.0.1 or 0.0.0.0";
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port) > 65535)
        return whereName + " takes a port from 0 to 65535";
    o.port = static_cast<std::uint16_t>(std::stol(port));
    o.allow.clear();
    for (std::size_t at = 0; !allow.empty() && at <= allow.size();) {
        const std::size_t comma = std::min(allow.find(',', at), allow.size());
        Network n;
        if (!parseNetwork(allow.substr(at, comma - at), n))
            return allowName + " takes networks such as 192.168.1.0/24, separated by commas: " + allow;
        o.allow.push_back(n);
        at = comma + 1;
    }
    const bool loopback = (o.address >> 24) == 127;
    if (!loopback && o.allow.empty())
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

bool ScpiServer::allowed(platform::net::Address peer) const
{
    if (options.allow.empty())
        return true;
    for (const Network &n : options.allow)
        if (n.holds(peer))
            return true;
    return false;
}

void ScpiServer::serve()
{
    auto next = std::make_unique<platform::net::Connection>();
    while (!stopping) {
        auto c = std::move(next);
        next = std::make_unique<platform::net::Connection>();
        if (!c->open() && !listener.accept(*c, 500))
            continue;
        if (!allowed(c->peer())) {
            event("client " + platform::net::addressText(c->peer()) + " refused: not in the networks allowed");
            continue; // closed at once, unanswered
        }
        const std::string who = platform::net::addressText(c->peer());
        event("client " + who + " connected");
        if (clientFn)
            clientFn(who);
        serveClient(*c, *next);
        event("client " + who + " gone");
        if (clientFn)
            clientFn(std::string());
    }
}

void ScpiServer::serveClient(platform::net::Connection &c, platform::net::Connection &next)
{
    const std::string who = platform::net::addressText(c.peer());
    scpi::Reader reader(ScpiInstrument::maxProgram() + 64);
    std::deque<scpi::Message> queued; // behind a message that waits for the run's end
    std::size_t queuedBytes = 0;
    std::vector<scpi::Message> messages;
    char buf[65536];
    // The timers count from the start of what they time, not from the last
    // byte, so that a trickle of bytes cannot keep a client in control.
    steady::time_point lastMessage = steady::now(), messageStart = lastMessage;
    std::size_t messageBytes = 0;
    std::string got;
    auto answer = [&](const std::string &a) {
        if (a.empty() || c.write(a, options.writeMs))
            return true;
        event("client " + who + " closed: it takes no answer");
        return false;
    };
    // Carries out what came, in order, up to a message that waits.
    auto carryOut = [&] {
        while (!instrument.waiting() && !queued.empty()) {
            const scpi::Message m = std::move(queued.front());
            queued.pop_front();
            const std::string a = instrument.execute(m);
            if (m.fatal) {
                event("client " + who + " closed: " + m.errorText);
                return false;
            }
            if (!answer(a))
                return false;
            lastMessage = steady::now();
        }
        if (queued.empty())
            queuedBytes = 0;
        return true;
    };
    struct Leave {
        ScpiInstrument &instrument;
        ~Leave() { instrument.cancelWait(); } // its client will never read the answer
    } leave{instrument};
    while (!stopping) {
        if (instrument.waiting()) {
            if (const std::optional<std::string> a = instrument.resume()) {
                if (!answer(*a))
                    return;
                lastMessage = steady::now();
            }
        }
        if (!carryOut())
            return;
        // What waits behind a *OPC? is bounded; the rest stays with the client.
        long n = 0;
        if (queuedBytes <= maxQueuedBytes)
            n = c.read(buf, sizeof buf, 100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (n < 0)
            return; // gone: a run goes on
        got.assign(buf, static_cast<std::size_t>(n));
        // One client controls the instrument: another is told so and closed,
        // never queued; unless the one in control has gone just now.
        bool gone = false;
        if (listener.accept(next, 0)) {
            for (long more; !gone && got.size() < (1u << 20) && (more = c.read(buf, sizeof buf, 0)) != 0;) {
                if (more < 0)
                    gone = true;
                else
                    got.append(buf, static_cast<std::size_t>(more));
            }
            if (!gone) {
                (void)next.write("-310,\"System error; another client is in control\"\n", 1000);
                event("client " + platform::net::addressText(next.peer()) + " refused: another client is in control");
                next.close();
            }
        }
        if (got.empty()) {
            if (gone)
                return; // the newcomer is served next
            if (reader.partial()) {
                // A large block may take a while: 100 KiB a second on top.
                const long allowed = options.partialMs + static_cast<long>(messageBytes / 100);
                if (msSince(messageStart) >= allowed) {
                    event("client " + who + " closed: a message left part way");
                    return;
                }
            } else if (!instrument.waiting() && msSince(lastMessage) >= options.idleMs) {
                event("client " + who + " closed: idle");
                return;
            }
            continue;
        }
        if (!reader.partial()) {
            messageStart = steady::now();
            messageBytes = 0;
        }
        messages.clear();
        reader.feed(got.data(), got.size(), messages);
        if (!messages.empty()) {
            lastMessage = steady::now();
            if (reader.partial()) { // the next one began in these bytes
                messageStart = lastMessage;
                messageBytes = 0;
            }
        }
        messageBytes += got.size();
        for (scpi::Message &m : messages)
            queued.push_back(std::move(m));
        if (instrument.waiting())
            queuedBytes += got.size();
        if (!carryOut())
            return;
        if (gone)
            return; // its last words were carried out; the newcomer is served next
    }
    // Stopping: the run was ended first, so a client that waited for it
    // hears its end before the close.
    if (instrument.waiting())
        if (const std::optional<std::string> a = instrument.resume())
            (void)answer(*a);
}
