#pragma once
/// ONC RPC over TCP, as VXI-11 and the system's portmapper speak it: XDR's
/// encoding, records in fragments, and the headers of calls and replies.
/// No socket here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rpc {

/// XDR's encoding: big-endian 32-bit words, opaque data padded to a word.
class XdrOut {
public:
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void boolean(bool v) { u32(v ? 1 : 0); }
    void opaque(const std::string &bytes);
    const std::string &bytes() const { return out; }

private:
    std::string out;
};

/// Reads XDR; once anything is short or too long, ok() is false and every
/// later read gives 0 or nothing.
class XdrIn {
public:
    explicit XdrIn(std::string bytes = std::string(), std::size_t at = 0) : in(std::move(bytes)), at(at) {}
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool boolean() { return u32() != 0; }
    /// Opaque data or a string of at most `most` bytes.
    std::string opaque(std::size_t most);
    bool ok() const { return good; }

private:
    std::string in;
    std::size_t at;
    bool good = true;
};

/// Record marking: takes bytes as they came, gives whole records.
class RecordReader {
public:
    explicit RecordReader(std::size_t maxRecord) : maxRecord(maxRecord) {}
    /// False when a record would pass the limit: nothing after it can be read.
    bool feed(const char *data, std::size_t n, std::vector<std::string> &records);
    /// A record is part way.
    bool partial() const { return !header.empty() || !record.empty() || left != 0; }

private:
    const std::size_t maxRecord;
    std::string header;
    std::string record;
    std::size_t left = 0;
    bool last = false;
};

/// `body` as one record, in one fragment.
std::string record(const std::string &body);

/// What the reply to a call accepted says of it.
enum AcceptStat : std::uint32_t { success = 0, progUnavail = 1, progMismatch = 2, procUnavail = 3, garbageArgs = 4 };

struct Call {
    std::uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
    XdrIn args;
};

/// Reads the call in `record`. False for what is no call; `reply` is then
/// what to answer (a call of another RPC version is denied), or "" for
/// nothing at all.
bool readCall(const std::string &record, Call &call, std::string &reply);
/// The reply to call `xid`, accepted, with `results` when it succeeded;
/// for progMismatch, the versions served (`low`, `high`).
std::string reply(std::uint32_t xid, AcceptStat stat, const std::string &results = std::string(),
                  std::uint32_t low = 1, std::uint32_t high = 1);

/// A call with no credentials.
std::string call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                 const std::string &args);
/// The results of the reply in `record` to call `xid`; false when it is no
/// such reply or the call did not succeed.
bool readReply(const std::string &record, std::uint32_t xid, XdrIn &results);

} // namespace rpc
