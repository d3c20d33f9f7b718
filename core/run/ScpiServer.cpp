/*
 * Reads the serving options from text, then serves one TCP client at a time on a thread of its
 * own. start() listens on the caller's thread and launches serve(), which accepts a client, checks
 * its address and hands it to serveClient(); there the bytes become messages, the instrument
 * carries them out and the answers are written back. A newcomer that arrives as the old client
 * leaves is passed back to serve() and comes next. stop() ends both loops through the stopping
 * flag, which their bounded waits let them see.
 */
#include "run/ScpiServer.h"

#include <algorithm>
#include <chrono>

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
        // Only one or two digits pass, so std::stoi can't throw; 33 to 99 fall to the check below.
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
    // Cleared before the thread starts, since an earlier stop() leaves it true and serve() would
    // return at once.
    stopping = false;
    thread = std::thread([this] { serve(); });
    return listening;
}

void ScpiServer::stop()
{
    // The flag goes up before the wake, so a woken serve() finds it set; the listener is closed
    // only after the join, as the thread uses it until then. A second call finds nothing to join.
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
        // A connection that serveClient() left open in `next` is taken without another accept, and
        // still goes through the address check below. Otherwise the wait is bounded, so that the
        // flag is looked at again.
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
    scpi::Reader reader(ScpiInstrument::maxProgram() + 64);
    std::vector<scpi::Message> messages;
    char buf[65536];
    steady::time_point lastByte = steady::now();
    std::string got;
    while (!stopping) {
        const long n = c.read(buf, sizeof buf, 100);
        if (n < 0)
            return; // gone: a run goes on
        got.assign(buf, static_cast<std::size_t>(n));
        // One client controls the instrument: another is told so and closed,
        // never queued; unless the one in control has gone just now.
        bool gone = false;
        if (listener.accept(next, 0)) {
            // Reads what `c` still has, to find out whether it has gone: below 0 means it has, 0
            // that it is merely quiet. The bytes join `got` so no command is lost, and from 1 MiB
            // on the reading stops, so a client that keeps sending can't hold the loop here.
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
            const long quiet = msSince(lastByte);
            if (reader.partial() && quiet >= options.partialMs) {
                event("client " + platform::net::addressText(c.peer()) + " closed: a message left part way");
                return;
            }
            if (quiet >= options.idleMs) {
                event("client " + platform::net::addressText(c.peer()) + " closed: idle");
                return;
            }
            continue;
        }
        lastByte = steady::now();
        messages.clear();
        reader.feed(got.data(), got.size(), messages);
        for (const scpi::Message &m : messages) {
            // A fatal message is carried out too, but its answer isn't sent: the client is closed
            // and the messages after it are dropped.
            const std::string answer = instrument.execute(m);
            if (m.fatal) {
                event("client " + platform::net::addressText(c.peer()) + " closed: " + m.errorText);
                return;
            }
            if (answer.empty())
                continue;
            if (!c.write(answer, options.writeMs)) {
                event("client " + platform::net::addressText(c.peer()) + " closed: it takes no answer");
                return;
            }
        }
        if (gone)
            return; // its last words were carried out; the newcomer is served next
    }
}
