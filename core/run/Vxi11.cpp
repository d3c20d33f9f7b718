/*
 * Turns VXI-11 calls arriving over TCP into messages for the instrument's SCPI sessions, and
 * session output into RPC replies. The caller waits on what watch() lists, then passes the result
 * to serve(), which reads calls, drops dead channels, moves waiting links on and admits newcomers,
 * in that order. Calls go through answer() to coreCall() or abortCall(). A read is the exception
 * to call and reply: it is parked in its link, and answerRead() writes its reply to the link's
 * channel once there is output, a time-out or an abort. Links point at channels, so a link must go
 * before its channel does.
 */
#include "run/Vxi11.h"

#include "run/Portmap.h"

#include <algorithm>

namespace {

using steady = std::chrono::steady_clock;

// The procedures of the core channel, and the abort channel's one.
enum : std::uint32_t {
    // Each channel has its own program number, so abort's 1 is only ever compared in abortCall(),
    // while procNull is answered for both channels in answer().
    procNull = 0, createLink = 10, deviceWrite = 11, deviceRead = 12, deviceReadStb = 13, deviceTrigger = 14,
    deviceClear = 15, deviceRemote = 16, deviceLocal = 17, deviceLock = 18, deviceUnlock = 19,
    deviceEnableSrq = 20, deviceDoCmd = 22, destroyLink = 23, createIntrChan = 25, destroyIntrChan = 26,
    deviceAbort = 1
};

// Device_ErrorCode.
enum : std::uint32_t {
    noError = 0, deviceNotAccessible = 3, invalidLink = 4, parameterError = 5, channelNotEstablished = 6,
    notSupported = 8, outOfResources = 9, lockedByAnother = 11, noLockHeld = 12, ioTimeout = 15, aborted = 23
};

// Device_Flags, and the reasons a read ends.
constexpr std::uint32_t flagEnd = 8, flagTermChar = 128;
constexpr std::uint32_t reasonRequestCount = 1, reasonTermChar = 2, reasonEnd = 4;

constexpr std::size_t maxDeviceName = 256;

// The result body of procedures that return nothing but an error code. An RPC reply can thus be a
// success at the RPC level and still carry a device error.
std::string errorOnly(std::uint32_t error)
{
    rpc::XdrOut out;
    out.u32(error);
    return out.bytes();
}

} // namespace

// Held by unique_ptr so that its address stays put while the channel list grows or shrinks: links
// keep plain pointers to it.
struct Vxi11Face::Channel {
    platform::net::Connection c;
    std::string who;
    bool abortChannel = false;
    // The 4096 bytes on top leave room for the RPC header and the other arguments, so a write
    // carrying the full maxRecvSize of data still fits in one record.
    rpc::RecordReader reader{maxRecvSize + 4096};
};

// One client's session with the instrument. A channel may own several links, and each has its own
// session, output and waiting read.
struct Vxi11Face::Link {
    explicit Link(ScpiInstrument &instrument) : session(instrument) {}
    std::uint32_t id = 0;
    Channel *channel = nullptr; ///< the core channel that made it
    ScpiSession session;
    // Filled by device_write and carryOn(), drained by answerRead(). What one read leaves stays
    // for the next.
    std::string output; ///< answers not yet read
    /// A read that waits for an answer.
    struct Read {
        // Copied from the call, because the reply may go out long after the call is gone and the
        // client matches the two by this number.
        std::uint32_t xid = 0;
        std::uint32_t requestSize = 0;
        std::uint32_t flags = 0;
        char termChar = 0;
        steady::time_point until;
    };
    // Empty when no read waits. There is room for one, so a newer read displaces an older one.
    std::optional<Read> read;
};

Vxi11Face::Vxi11Face(ScpiInstrument &instrument, std::function<void(const std::string &)> event,
                     std::function<bool(const platform::net::Address &)> allowed)
    : instrument(instrument), event(std::move(event)), allowed(std::move(allowed))
{
}

Vxi11Face::~Vxi11Face()
{
    stop();
}

// Port 0 lets the system pick both ports: clients learn the core port from the portmapper and the
// abort port from create_link's reply. Failure to register is only reported through an event and
// does not fail the start.
platform::Status Vxi11Face::start(const platform::net::Address &address)
{
    if (platform::Status s = coreListener.listen(address, 0); !s)
        return s;
    if (platform::Status s = abortListener.listen(address, 0); !s) {
        // Both listeners or neither: a failed start leaves no core port open.
        coreListener.close();
        return s;
    }
    if (address.v6)
        event("VXI-11 on port " + std::to_string(coreListener.port()) +
              ": not registered with the portmapper, whose version 2 knows IPv4 alone");
    else
        registerCore();
    return platform::Status();
}

void Vxi11Face::registerCore()
{
    // A value of 0 from an answer that did arrive means the portmapper declined, which is told
    // apart from not reaching it at all.
    portmap::Answer a = portmap::set(coreProgram, version, coreListener.port());
    if (a.reached && a.value == 0) {
        // Another registration stands: one left by a server that has gone is taken back.
        const portmap::Answer was = portmap::getPort(coreProgram, version);
        platform::net::Connection probe;
        // 0x7F000001 is 127.0.0.1. If nothing accepts on the registered port, the entry is taken
        // for stale, removed and replaced; if something does, it is left alone.
        if (was.reached && was.value != 0 &&
            !probe.connect(platform::net::Address::ipv4(0x7F000001), static_cast<std::uint16_t>(was.value), 1000)) {
            portmap::unset(coreProgram, version);
            a = portmap::set(coreProgram, version, coreListener.port());
        } else if (was.reached && was.value != 0) {
            event("VXI-11 on port " + std::to_string(coreListener.port()) + ": another server is registered with the "
                  "portmapper, on port " + std::to_string(was.value) + "; clients that ask it find that one");
            return;
        }
    }
    if (!a.reached) {
        event("VXI-11 on port " + std::to_string(coreListener.port()) + ": " + a.why +
              ", so VXI-11 clients cannot find it (start rpcbind)");
        return;
    }
    registered = a.value != 0;
    event("VXI-11 on port " + std::to_string(coreListener.port()) +
          (registered ? ", registered with the portmapper" : ": the portmapper refused to register it"));
}

void Vxi11Face::stop()
{
    // Links first, since they point into the channels. Reads still waiting get no reply here.
    linkList.clear();
    channels.clear();
    coreListener.close();
    abortListener.close();
    // Only a registration made by this object is withdrawn, so another server's entry survives.
    // Clearing the flag afterwards makes a second stop(), such as the destructor's, harmless.
    if (registered)
        portmap::unset(coreProgram, version);
    registered = false;
}

void Vxi11Face::watch(std::vector<platform::net::Listener *> &listeners,
                      std::vector<platform::net::Connection *> &conns)
{
    // serve() relies on this order: core listener, then abort listener, and connections as in
    // `channels`. The channel list must not change between the two calls.
    listeners.push_back(&coreListener);
    listeners.push_back(&abortListener);
    for (const auto &c : channels)
        conns.push_back(&c->c);
}

std::string Vxi11Face::whoHas(const ScpiInstrument::Client *client) const
{
    // Clients are compared by address, as each link's session holds its own client object.
    for (const auto &l : linkList)
        if (&l->session.client == client)
            return l->channel->who;
    return std::string();
}

void Vxi11Face::admit(platform::net::Listener &from, bool abortChannel)
{
    auto c = std::make_unique<Channel>();
    // The connection is accepted before it is judged, because the peer's address is known only
    // then. Each early return below discards it with `c`.
    if (!from.accept(c->c, 0))
        return;
    c->who = platform::net::addressText(c->c.peer());
    c->abortChannel = abortChannel;
    if (!allowed(c->c.peer())) {
        event("client " + c->who + " refused: not in the networks allowed (VXI-11)");
        return;
    }
    // Counted per kind, so eight core channels do not keep a client from opening its abort
    // channel.
    const auto same = std::count_if(channels.begin(), channels.end(),
                                    [&](const auto &o) { return o->abortChannel == abortChannel; });
    if (static_cast<std::size_t>(same) >= maxChannels) {
        event("client " + c->who + " refused: " + std::to_string(maxChannels) + " VXI-11 channels are open");
        return;
    }
    if (!abortChannel)
        event("client " + c->who + " connected (VXI-11)");
    channels.push_back(std::move(c));
}

void Vxi11Face::serve(const platform::net::Ready &ready, std::size_t listenerAt, std::size_t connectionAt)
{
    // The channels first, in the order watch() gave them; newcomers after.
    std::vector<Channel *> gone;
    // Dead channels are only noted here. Erasing one inside the loop would shift the later ones
    // away from their entries in ready.connections.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::size_t at = connectionAt + i;
        const bool readable = at < ready.connections.size() && ready.connections[at];
        if (!serveChannel(*channels[i], readable))
            gone.push_back(channels[i].get());
    }
    for (Channel *c : gone) {
        // These links are erased directly, not through closeLink(), because there is nobody left
        // to send an aborted read's reply to.
        for (std::size_t i = 0; i < linkList.size();)
            if (linkList[i]->channel == c)
                linkList.erase(linkList.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        if (!c->abortChannel)
            event("client " + c->who + " gone (VXI-11)");
        channels.erase(std::find_if(channels.begin(), channels.end(), [&](const auto &o) { return o.get() == c; }));
    }
    // Runs for each link whether or not its socket was readable: this is where read time-outs and
    // messages held back by a run make progress, so serve() has to be called even when the wait
    // found nothing.
    for (const auto &l : linkList)
        carryOn(*l);
    if (listenerAt < ready.listeners.size() && ready.listeners[listenerAt])
        admit(coreListener, false);
    if (listenerAt + 1 < ready.listeners.size() && ready.listeners[listenerAt + 1])
        admit(abortListener, true);
}

bool Vxi11Face::serveChannel(Channel &c, bool readable)
{
    if (!readable)
        return true;
    char buf[65536];
    const long n = c.c.read(buf, sizeof buf, 0);
    if (n < 0)
        return false;
    std::vector<std::string> records;
    // A TCP read may end in the middle of a call or hold several. The reader keeps the partial one
    // and hands out the complete records.
    if (!c.reader.feed(buf, static_cast<std::size_t>(n), records)) {
        event("client " + c.who + " closed: a VXI-11 call larger than " + std::to_string(maxRecvSize) +
              " bytes of data");
        return false;
    }
    for (const std::string &r : records) {
        rpc::Call call;
        std::string reply;
        // When the call cannot be read, whatever readCall() put in `reply` is sent instead of an
        // answer.
        if (rpc::readCall(r, call, reply))
            reply = answer(c, call);
        // An empty reply means there is nothing to send now, as with device_read, whose reply goes
        // out through answerRead().
        if (!reply.empty() && !c.c.write(rpc::record(reply), 10000)) {
            event("client " + c.who + " closed: it takes no answer (VXI-11)");
            return false;
        }
    }
    return true;
}

std::string Vxi11Face::answer(Channel &c, rpc::Call &call)
{
    const std::uint32_t program = c.abortChannel ? abortProgram : coreProgram;
    if (call.prog != program)
        return rpc::reply(call.xid, rpc::progUnavail);
    // The mismatch reply names the lowest and highest version served, which are both 1.
    if (call.vers != version)
        return rpc::reply(call.xid, rpc::progMismatch, std::string(), version, version);
    if (call.proc == procNull)
        return rpc::reply(call.xid, rpc::success);
    return c.abortChannel ? abortCall(call) : coreCall(c, call);
}

Vxi11Face::Link *Vxi11Face::link(std::uint32_t id)
{
    // Searches the links of all channels, which is how a call on the abort channel finds a link
    // made on a core channel. The pointer is good until that link is closed.
    for (const auto &l : linkList)
        if (l->id == id)
            return l.get();
    return nullptr;
}

void Vxi11Face::closeLink(Link &l)
{
    // The waiting read is answered while the link still exists, since answerRead() needs its
    // channel. `l` is destroyed below, so callers must not touch it afterwards.
    if (l.read)
        answerRead(l, aborted);
    linkList.erase(std::find_if(linkList.begin(), linkList.end(), [&](const auto &o) { return o.get() == &l; }));
}

std::string Vxi11Face::abortCall(rpc::Call &call)
{
    if (call.proc != deviceAbort)
        return rpc::reply(call.xid, rpc::procUnavail);
    const std::uint32_t id = call.args.u32();
    if (!call.args.ok())
        return rpc::reply(call.xid, rpc::garbageArgs);
    Link *l = link(id);
    if (l == nullptr)
        return rpc::reply(call.xid, rpc::success, errorOnly(invalidLink));
    // Two replies result: the read's on the core channel, then this call's on the abort channel.
    // With no read waiting the abort still succeeds.
    if (l->read)
        answerRead(*l, aborted);
    return rpc::reply(call.xid, rpc::success, errorOnly(noError));
}

std::string Vxi11Face::coreCall(Channel &c, rpc::Call &call)
{
    rpc::XdrIn &in = call.args;
    rpc::XdrOut out;
    // Looks at the decoder when it is called, so arguments that ran short turn the results into
    // garbageArgs.
    auto done = [&](const std::string &results) {
        return in.ok() ? rpc::reply(call.xid, rpc::success, results) : rpc::reply(call.xid, rpc::garbageArgs);
    };
    if (call.proc == createLink) {
        in.i32(); // the client's id
        const bool lock = in.boolean();
        in.u32(); // the lock's time-out
        const std::string device = in.opaque(maxDeviceName);
        if (!in.ok())
            return rpc::reply(call.xid, rpc::garbageArgs);
        std::uint32_t error = noError, id = 0;
        // Only the beginning counts: "inst0" and "inst" are accepted, "gpib0" is not.
        if (device.rfind("inst", 0) != 0) {
            error = deviceNotAccessible;
        } else if (linkList.size() >= maxLinks) {
            error = outOfResources;
            event("client " + c.who + " refused a link: " + std::to_string(maxLinks) + " are open (VXI-11)");
        } else {
            auto l = std::make_unique<Link>(instrument);
            l->id = id = nextLink++;
            l->channel = &c;
            // Control is taken before the link is listed. If that fails, the new link dies with
            // this scope and the client gets id 0, which no early link has as ids start at 1.
            if (lock && !instrument.takeControl(l->session.client)) {
                error = lockedByAnother;
                id = 0;
            } else {
                linkList.push_back(std::move(l));
            }
        }
        out.u32(error);
        out.u32(id);
        out.u32(abortListener.port());
        out.u32(maxRecvSize);
        return done(out.bytes());
    }
    const std::uint32_t id = in.u32();
    // Answered before the decoder is checked, because this procedure takes no arguments and the id
    // read above does not exist.
    if (call.proc == destroyIntrChan)
        return rpc::reply(call.xid, rpc::success, errorOnly(channelNotEstablished));
    // create_intr_chan does not start with a link id, so its first number must not be looked up as
    // one.
    Link *l = call.proc == createIntrChan ? nullptr : link(id);
    switch (call.proc) {
    case deviceWrite: {
        in.u32(); // io_timeout: a write is taken at once
        in.u32(); // lock_timeout
        const std::uint32_t flags = in.u32();
        std::string data = in.opaque(maxRecvSize);
        if (!in.ok())
            return rpc::reply(call.xid, rpc::garbageArgs);
        // Taken before a newline is added, so the client is told its own count: "*IDN?" with the
        // end flag reports 5 bytes though the session gets 6.
        const std::size_t sent = data.size();
        if (l == nullptr) {
            out.u32(invalidLink);
            out.u32(0);
            return done(out.bytes());
        }
        // Tested before unread output is dropped, so a refused write changes nothing and can be
        // sent again.
        if (l->session.full()) { // behind a message that waits for the run's end: enough waits with it
            out.u32(outOfResources);
            out.u32(0);
            return done(out.bytes());
        }
        if (!l->output.empty()) { // answers that were never read
            l->output.clear();
            instrument.report(l->session.client, -410, "Query INTERRUPTED");
        }
        // The message ends with the write that says so, with or without its newline.
        if ((flags & flagEnd) != 0 && (data.empty() || data.back() != '\n'))
            data += '\n';
        std::string answers, why;
        // A message the session rejects also clears the session, so no part of it is joined to the
        // next write.
        if (!l->session.take(data.data(), data.size(), answers, why)) {
            l->session.clear();
            out.u32(parameterError);
            out.u32(0);
            return done(out.bytes());
        }
        l->output += answers;
        out.u32(noError);
        out.u32(static_cast<std::uint32_t>(sent));
        return done(out.bytes());
    }
    case deviceRead: {
        Link::Read r;
        r.xid = call.xid;
        r.requestSize = in.u32();
        const std::uint32_t waitMs = in.u32();
        in.u32(); // lock_timeout
        r.flags = in.u32();
        r.termChar = static_cast<char>(in.u32());
        if (!in.ok())
            return rpc::reply(call.xid, rpc::garbageArgs);
        if (l == nullptr) {
            out.u32(invalidLink);
            out.u32(0);
            out.opaque(std::string());
            return done(out.bytes());
        }
        if (l->read) // a read given up on by its client: it hears nothing more
            l->read.reset();
        r.until = steady::now() + std::chrono::milliseconds(waitMs);
        // Stored before carryOn(), so an answer that is already there goes out at once. A wait of
        // 0 ms with no output ends there too, with ioTimeout.
        l->read = r;
        carryOn(*l);
        // A read still waiting here is worth keeping only if the session holds a message back;
        // otherwise the client is told now instead of after its full time-out.
        if (l->read && l->output.empty() && !l->session.waiting()) {
            // Nothing was asked, so nothing will come.
            instrument.report(l->session.client, -420, "Query UNTERMINATED");
            answerRead(*l, ioTimeout);
        }
        return std::string(); // answered by answerRead(), now or later
    }
    case deviceReadStb:
        if (l == nullptr) {
            out.u32(invalidLink);
            out.u32(0);
            return done(out.bytes());
        }
        // The client object does not see the link's output, so it is told whether any is left just
        // before the status byte is worked out.
        l->session.client.setUnread(!l->output.empty());
        out.u32(noError);
        out.u32(instrument.statusByte(l->session.client));
        return done(out.bytes());
    case deviceClear:
        if (l != nullptr) {
            l->session.clear();
            l->output.clear();
            // Answered last, when session and output are already empty.
            if (l->read)
                answerRead(*l, aborted);
        }
        return done(errorOnly(l != nullptr ? noError : invalidLink));
    case deviceLock:
        if (l == nullptr)
            return done(errorOnly(invalidLink));
        // The lock is tried once, with no waiting: a client that loses gets lockedByAnother
        // immediately.
        return done(errorOnly(instrument.takeControl(l->session.client) ? noError : lockedByAnother));
    case deviceUnlock:
        if (l == nullptr)
            return done(errorOnly(invalidLink));
        return done(errorOnly(instrument.releaseControl(l->session.client) ? noError : noLockHeld));
    // Accepted for a valid link without any effect on the instrument.
    case deviceRemote:
    case deviceLocal:
        return done(errorOnly(l != nullptr ? noError : invalidLink));
    case deviceTrigger:
    case deviceEnableSrq:
    case createIntrChan:
        return done(errorOnly(l != nullptr || call.proc == createIntrChan ? notSupported : invalidLink));
    case deviceDoCmd:
        out.u32(l != nullptr ? notSupported : invalidLink);
        // This procedure's result has a data field after the error, so an empty one is sent even
        // on failure.
        out.opaque(std::string());
        return done(out.bytes());
    case destroyLink:
        if (l == nullptr)
            return done(errorOnly(invalidLink));
        closeLink(*l);
        return done(errorOnly(noError));
    default:
        return rpc::reply(call.xid, rpc::procUnavail);
    }
}

void Vxi11Face::carryOn(Link &l)
{
    std::string answers, why;
    // Answers produced before a failure are still kept for the client; only the session is
    // cleared.
    if (!l.session.carryOn(answers, why))
        l.session.clear();
    l.output += answers;
    if (!l.read)
        return;
    // Output is looked at before the clock, so an answer that arrives just as the time runs out is
    // delivered.
    if (!l.output.empty())
        answerRead(l, noError);
    else if (steady::now() >= l.read->until)
        answerRead(l, ioTimeout);
}

void Vxi11Face::answerRead(Link &l, std::uint32_t error)
{
    // A read must be waiting. It is copied and reset before the reply is written, so each read is
    // answered at most once.
    const Link::Read r = *l.read;
    l.read.reset();
    rpc::XdrOut out;
    std::string data;
    std::uint32_t reason = 0;
    if (error == noError) {
        // A request for 0 bytes is treated as 1, so a read that succeeds always takes something
        // from the output.
        std::size_t n = std::min<std::size_t>(l.output.size(), std::max<std::uint32_t>(r.requestSize, 1));
        if ((r.flags & flagTermChar) != 0) {
            // A terminator beyond the requested size is ignored. With "1.5\n" waiting and '\n' as
            // terminator, a read of 10 gives all 4 bytes with reasons 2 and 4; a read of 3 gives
            // "1.5" with reason 1, and the newline stays for the next read.
            const std::size_t at = l.output.find(r.termChar);
            if (at != std::string::npos && at < n) {
                n = at + 1;
                reason |= reasonTermChar;
            }
        }
        data = l.output.substr(0, n);
        l.output.erase(0, n);
        // An answer ends where the output does: an instrument's answers end with its message.
        if (l.output.empty())
            reason |= reasonEnd;
        else if (n == r.requestSize)
            reason |= reasonRequestCount;
    }
    // For an error the reason is 0 and the data empty, and the link's output is left untouched.
    out.u32(error);
    out.u32(reason);
    out.opaque(data);
    // A failed write is only reported. The channel and its links stay until serveChannel() finds
    // the connection gone.
    if (!l.channel->c.write(rpc::record(rpc::reply(r.xid, rpc::success, out.bytes())), 10000))
        event("client " + l.channel->who + " takes no answer (VXI-11)");
}
