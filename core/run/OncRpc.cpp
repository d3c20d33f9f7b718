/*
 * Turns ONC RPC calls and replies into bytes and back, working on strings alone. Received bytes go
 * through RecordReader, which joins fragments into whole records; readCall or readReply then takes
 * the header off a record and hands over an XdrIn that stands at the arguments or results. On the
 * way out, call and reply build a message, and record puts its length in front. XdrIn's failure
 * flag sticks, so the readers can take several words in a row and test ok() after them.
 */
#include "run/OncRpc.h"

namespace rpc {

namespace {

constexpr std::uint32_t callType = 0, replyType = 1, rpcVersion = 2;
constexpr std::uint32_t accepted = 0, denied = 1, rpcMismatch = 0;
constexpr std::size_t maxAuth = 400; // RFC 5531's limit on a credential's body

} // namespace

void XdrOut::u32(std::uint32_t v)
{
    // Shifting the value, rather than copying its memory, gives the same order on any host:
    // 0x01020304 goes out as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void XdrOut::opaque(const std::string &bytes)
{
    u32(static_cast<std::uint32_t>(bytes.size()));
    out += bytes;
    // The outer % 4 turns a pad of 4 into none: 5 bytes get 3 zeros, 8 bytes get 0.
    out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::uint32_t XdrIn::u32()
{
    if (!good || in.size() - at < 4) {
        good = false;
        return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    at += 4;
    return v;
}

std::string XdrIn::opaque(std::size_t most)
{
    const std::uint32_t n = u32();
    // Rounded up to a whole word, as 5 to 8, so that the next read starts on a word. The padding
    // must be present too, though it is not returned.
    const std::size_t padded = (static_cast<std::size_t>(n) + 3) / 4 * 4;
    if (!good || n > most || in.size() - at < padded) {
        good = false;
        return std::string();
    }
    std::string bytes = in.substr(at, n);
    at += padded;
    return bytes;
}

bool RecordReader::feed(const char *data, std::size_t n, std::vector<std::string> &records)
{
    for (std::size_t i = 0; i < n;) {
        // The four header bytes may come split over several feeds, so they gather in a member
        // until complete.
        if (left == 0 && header.size() < 4) {
            header += data[i++];
            if (header.size() < 4)
                continue;
            std::uint32_t h = 0;
            for (char c : header)
                h = (h << 8) | static_cast<unsigned char>(c);
            header.clear();
            // The top bit marks the last fragment and the rest is its length: 0x80000010 is a
            // final fragment of 16 bytes.
            last = (h & 0x80000000u) != 0;
            left = h & 0x7FFFFFFFu;
            // Tested on the announced length, with the fragments already joined, before any of the
            // new bytes are stored.
            if (record.size() + left > maxRecord)
                return false;
            // An empty last fragment brings no data to reach the push below, so its record must
            // end here.
            if (left == 0 && last) {
                records.push_back(std::move(record));
                record.clear();
            }
            continue;
        }
        const std::size_t take = std::min(left, n - i);
        record.append(data + i, take);
        i += take;
        left -= take;
        if (left == 0 && last) {
            records.push_back(std::move(record));
            record.clear();
        }
    }
    return true;
}

std::string record(const std::string &body)
{
    XdrOut h;
    h.u32(0x80000000u | static_cast<std::uint32_t>(body.size()));
    return h.bytes() + body;
}

bool readCall(const std::string &record, Call &call, std::string &replyText)
{
    replyText.clear();
    XdrIn in(record);
    call.xid = in.u32();
    const std::uint32_t type = in.u32(), version = in.u32();
    if (!in.ok() || type != callType)
        return false; // not a call: nothing to answer
    if (version != rpcVersion) {
        XdrOut out;
        out.u32(call.xid);
        out.u32(replyType);
        out.u32(denied);
        out.u32(rpcMismatch);
        // The lowest and the highest version served, which are both 2.
        out.u32(rpcVersion);
        out.u32(rpcVersion);
        replyText = out.bytes();
        return false;
    }
    call.prog = in.u32();
    call.vers = in.u32();
    call.proc = in.u32();
    for (int auth = 0; auth < 2; ++auth) { // the credentials and the verifier, taken and not used
        in.u32();
        in.opaque(maxAuth);
    }
    if (!in.ok()) {
        replyText = reply(call.xid, garbageArgs);
        return false;
    }
    call.args = in; // the arguments are what follows
    return true;
}

std::string reply(std::uint32_t xid, AcceptStat stat, const std::string &results, std::uint32_t low,
                  std::uint32_t high)
{
    XdrOut out;
    out.u32(xid);
    out.u32(replyType);
    out.u32(accepted);
    out.u32(0); // the verifier: none
    out.u32(0);
    out.u32(stat);
    if (stat == progMismatch) {
        out.u32(low);
        out.u32(high);
    }
    return out.bytes() + (stat == success ? results : std::string());
}

std::string call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                 const std::string &args)
{
    XdrOut out;
    out.u32(xid);
    out.u32(callType);
    out.u32(rpcVersion);
    out.u32(prog);
    out.u32(vers);
    out.u32(proc);
    for (int auth = 0; auth < 2; ++auth) {
        out.u32(0);
        out.u32(0);
    }
    return out.bytes() + args;
}

bool readReply(const std::string &record, std::uint32_t xid, XdrIn &results)
{
    XdrIn in(record);
    if (in.u32() != xid || in.u32() != replyType || in.u32() != accepted)
        return false;
    in.u32();
    in.opaque(maxAuth);
    // A word missing from a short record reads as 0, which equals success, so ok() has to be
    // tested as well.
    if (in.u32() != success || !in.ok())
        return false;
    results = in;
    return true;
}

} // namespace rpc
