/*
 * Makes each request to the local portmapper as one blocking exchange on a connection of its own.
 * set, unset and getPort differ only in the procedure and port they pass to ask, which connects,
 * sends one call and waits for one reply. A failure comes back as reached false with the reason in
 * why; nothing is retried.
 */
#include "run/Portmap.h"

#include "platform/Sockets.h"
#include "run/OncRpc.h"

#include <chrono>
#include <vector>

namespace portmap {

namespace {

constexpr std::uint32_t program = 100000, version = 2;
constexpr std::uint32_t procSet = 1, procUnset = 2, procGetPort = 3;
constexpr std::uint32_t tcp = 6;
constexpr int waitMs = 2000;

Answer ask(std::uint32_t proc, std::uint32_t prog, std::uint32_t vers, std::uint16_t port)
{
    Answer a;
    platform::net::Connection c;
    if (const platform::Status s = c.connect(platform::net::Address::ipv4(0x7F000001), 111, waitMs); !s) {
        a.why = "no portmapper answers on 127.0.0.1:111 (" + s.text() + ")";
        return a;
    }
    rpc::XdrOut args;
    args.u32(prog);
    args.u32(vers);
    args.u32(tcp);
    args.u32(port);
    // Seeded from the clock on the first call and then counted up, so that successive calls
    // differ; readReply refuses an answer that carries another number.
    static std::uint32_t xid = static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint32_t id = ++xid;
    if (const platform::Status s = c.write(rpc::record(rpc::call(id, program, version, proc, args.bytes())), waitMs);
        !s) {
        a.why = "the portmapper takes no call: " + s.text();
        return a;
    }
    rpc::RecordReader reader(4096);
    std::vector<std::string> records;
    char buf[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A read that gives 0 feeds nothing and the loop goes on until the deadline; a negative one,
    // or a record over 4096 bytes, ends it.
    while (records.empty() && std::chrono::steady_clock::now() < until) {
        const long n = c.read(buf, sizeof buf, 100);
        if (n < 0 || !reader.feed(buf, static_cast<std::size_t>(std::max(n, 0L)), records))
            break;
    }
    rpc::XdrIn results;
    if (records.empty() || !rpc::readReply(records.front(), id, results)) {
        a.why = "the portmapper gave no answer";
        return a;
    }
    a.value = results.u32();
    // A value of 0 can be a real answer, so only ok() tells it from a reply without a result word.
    a.reached = results.ok();
    if (!a.reached)
        a.why = "the portmapper's answer is short";
    return a;
}

} // namespace

Answer set(std::uint32_t prog, std::uint32_t vers, std::uint16_t port)
{
    return ask(procSet, prog, vers, port);
}

Answer unset(std::uint32_t prog, std::uint32_t vers)
{
    return ask(procUnset, prog, vers, 0);
}

Answer getPort(std::uint32_t prog, std::uint32_t vers)
{
    return ask(procGetPort, prog, vers, 0);
}

} // namespace portmap
