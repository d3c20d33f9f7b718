#pragma once
/// The serial link to the generator: the port, its transfers, and the
/// generator's identity once it has been read.

#include "link/GeneratorModel.h"
#include "link/LinkPeer.h"
#include "platform/Guardian.h"
#include "platform/SerialPort.h"
#include "ZeltCommon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DevIO {
public:
    DevIO();
    ~DevIO();
    DevIO(const DevIO &) = delete;
    DevIO &operator=(const DevIO &) = delete;

    /// Back to the state after construction (an open port is closed first).
    void myInit();

    /// Names the port for the next open: a serial port, or
    /// "emulator" (BuiltInGenerator::portName) for the generator inside the
    /// program. A name that does not fit `port`
    /// is not cut (that could name another device): the next open fails
    /// with ENAMETOOLONG instead.
    void setPort(const char *inPort);
    /// The name setPort was last given, whole even where it did not fit
    /// `port`: the one place the program keeps its port's name.
    const std::string &portName() const { return name; }

    /// Opens `port` for exclusive use at 19200 baud, 8N1, whatever
    /// `inBaudRate` says. The outcome is in `open` and `error`; an empty
    /// name changes neither.
    void openPort(int inBaudRate);

    /// Writes all `bufLen` bytes. 0 on success or while closed; otherwise the
    /// system's error code (the adapter was unplugged, say).
    int writeDevice(const u8 *buf, int bufLen);

    /// Reads up to `len` bytes within `delay` ms; returns how many came, or a
    /// negative errno when the port failed before any did.
    int readDevice(u8 *rsp, int len, int delay);

    /// Closes the port if it is open.
    void close();

    /// How many bytes have been handed to a serial port so far: a write
    /// returns when they are in the driver's buffer, long before a UART has
    /// sent them, so the engine counts their time on the line (8N1 at 19200
    /// baud). A generator inside the process that takes them at the line's
    /// pace itself returns from its write when they have left: they are not
    /// counted.
    std::uint64_t bytesToLine = 0;
    /// How long, in microseconds, the driver will take to send what it still
    /// holds, as far as it says (a pseudo-terminal says nothing).
    std::int64_t driverBusyUs() const;
    /// Throws away the bytes written and not yet sent (Stop's first step).
    void purgeOutput();
    /// Waits up to `timeoutMs` until the bytes written have left the port:
    /// `lineBusyUs` from now by the engine's count, and what the driver
    /// holds. False when they had not by then.
    bool drain(int timeoutMs, std::int64_t lineBusyUs);

    /// The open port has hung up or failed (an adapter pulled out, say).
    bool lost() const;

    /// Sends the Reset sequence (ten 00 bytes and "t") and discards whatever
    /// the generator had sent before. False only when the write failed.
    bool reset();

    /// Puts the generator at rest as a run's end does: the Reset sequence,
    /// channel B's duty and word 0 and the offset level 0, through an open
    /// link. False when a write failed.
    bool rest();
    /// Those commands as bytes.
    static std::vector<u8> restingBytes();
    /// The commands of those after the Reset sequence: channel B off and
    /// held low, the offset at its rest. The engine's end of a run sends them too.
    static std::vector<u8> restingCommands();
    /// Asks the generator who it is and, when one answers, puts it at rest
    /// and waits for the commands to leave; the link is closed after. True
    /// when a generator answered.
    bool restIfThere();

    /// Starts a guardian that rests the generator should this program end
    /// without doing so; it is let go when the port closes. True when one
    /// watches or none is needed (a generator inside the process dies with
    /// it); false with the reason in `why`.
    bool guard(std::string &why);
    /// The guardian watching this link, if any.
    const platform::Guardian &guardian() const { return watcher; }
    /// The guardian of this link has ended while the port is open: true once.
    bool guardianGone() { return open && watcher.gone(); }

    /// Calls `gone`, from any thread, when the open line goes (an adapter
    /// pulled out), on every line opened from now on; null: no more calls,
    /// none after this returns.
    void onLoss(std::function<void()> gone);
    /// The open line tells its loss itself: lost() need not be asked again
    /// and again.
    bool lossWatched() const { return open && lineWatched; }

    /// Asks the generator who it is. True for a valid reply, which leaves
    /// the port open; false leaves it closed with the "no device" identity,
    /// and `queryError` saying whether the line failed to take the query.
    bool readID();

    /// Takes the identity from the `got` bytes of a reply. False, leaving the
    /// "no device" identity, unless they are a valid reply.
    bool takeReply(const u8 *rsp, int got);

    /// The identity found by the last readID, as a value.
    GeneratorModel model() const;

    static constexpr int replyLen = 11;
    static constexpr int replyTimeoutMs = 100;
    static constexpr int writeStallMs = 1000;
    static constexpr unsigned portSize = 255;

    bool open;
    platform::serial::Handle hCom;
    std::uint32_t error; ///< the system's code for the last failed open, 0 after a good one
    /// The code of the write that failed during the last readID (a line
    /// that takes no byte times out), 0 when the query went out.
    int queryError = 0;
    GeneratorModel identity; ///< the generator's identity, kept once
    // The link's names for the parts of that identity.
    int &X = identity.X;                   ///< channel A clock index
    int &x = identity.x;                   ///< channel B clock index
    int &version = identity.version;       ///< model digit value
    int &device = identity.device;         ///< model number 1 to 4
    const char *&devName = identity.devName; ///< model name, a constant string
    char port[portSize];
    /// What names the adapter of the serial port last opened (see
    /// platform::serial::portIdentity); "" when nothing does, or for a
    /// generator inside the process. It stays after the port closes.
    std::string adapter;

private:
    /// Sends the Reset sequence, waiting at most `stallMs` for a line that
    /// takes nothing.
    platform::Status resetWithin(int stallMs);
    /// Writes all `len` bytes of an open link, waiting at most `stallMs` for
    /// a line that takes nothing, and counts them.
    platform::Status writeWithin(const u8 *buf, std::size_t len, int stallMs);
    /// The system's code that the link's callers are given for `s`: 0 when
    /// it is done.
    static int codeOf(const platform::Status &s);
    /// The identity of a link where no generator answered.
    void noDevice();

    bool portTooLong;
    std::string name; ///< as setPort was given it
    bool exclusive = false; ///< this link's open set the port's exclusive flag
    std::unique_ptr<LinkPeer> line; ///< the open port's far end: a serial port, or a generator in the process
    platform::Guardian watcher; ///< rests the generator if this program dies with the port open
    std::mutex lossMu;
    std::function<void()> lossFn; ///< under lossMu
    bool lineWatched = false;
    /// Has the open line tell its loss, if onLoss() asked for it.
    void watchLine();
};
