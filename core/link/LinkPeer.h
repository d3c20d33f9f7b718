#pragma once
/// The far end of the generator link: a serial port (SerialLine), or a
/// generator inside this process that answers as a port would. The link
/// talks to either through these few calls.

#include "platform/Status.h"
#include "ZeltCommon.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class LinkPeer {
public:
    virtual ~LinkPeer() = default;
    /// Takes all `len` bytes, waiting at most `stallMs` while the line takes
    /// none.
    virtual platform::Status write(const u8 *buf, std::size_t len, int stallMs) = 0;
    /// Up to `len` bytes into `buf`, `got` of them: at once when that many
    /// have come, else what came within `delayMs`. A failure only when the
    /// peer has gone and nothing came.
    virtual platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) = 0;
    /// Drops bytes that came and were not read.
    virtual void purgeInput() = 0;
    /// Bytes written that the line has not yet carried, as a port's driver
    /// queues them; 0 for a peer whose write() returns once they are carried.
    virtual std::size_t outputQueued() const = 0;
    /// Drops the bytes written that the line has not yet carried.
    virtual void purgeOutput() = 0;
    /// The peer has gone, as an unplugged adapter would.
    virtual bool lost() const = 0;
    /// Calls `gone` once, from any thread, when the peer goes, for as long
    /// as this peer lives: true when it can, so that nobody need keep
    /// asking lost().
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep it
    virtual bool watchLoss(std::function<void()> /*gone*/) { return false; }
    /// Its write() returns only once the line would have carried the bytes,
    /// so the link has no line time left to count for them.
    virtual bool paced() const = 0;
};

namespace linkPeers {

using Opener = std::function<std::unique_ptr<LinkPeer>()>;

/// Port `name` reaches what `open` makes, until remove(name).
void add(const std::string &name, Opener open);
void remove(const std::string &name);

/// A new end for the port `name` when one was added under it (the built-in
/// generator, an emulator in the process); null for any other name, which
/// is a serial port's.
std::unique_ptr<LinkPeer> open(const std::string &name);

} // namespace linkPeers
