#pragma once
/// The operating system's serial ports, as the generator link needs them:
/// exclusive open with fixed line settings, timed reads, complete writes.

#include "platform/Status.h"
#include "ZeltCommon.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::serial {

/// A file descriptor on POSIX systems, a HANDLE on Windows.
using Handle = std::intptr_t;
constexpr Handle invalidHandle = -1;

/// Error codes are the system's own: errno values on POSIX systems, Win32
/// codes (GetLastError) on Windows.
/// The code for a port name too long to be any port's.
extern const int nameTooLong;
/// The code for a port whose device has gone (an adapter pulled out).
extern const int deviceGone;
/// `code` says that the port's device has gone: deviceGone, or another code
/// the system gives for an adapter pulled out during a transfer (a Linux USB
/// serial driver says ENODEV as often as EIO).
bool isGone(int code);

/// The system's words for the error `code` of a port.
std::string errorText(std::uint32_t code);

/// A port's failure with the system's code `code` and its words.
Status failure(int code);

/// The open failed for want of the user's access to the device (on Linux,
/// membership of the group that owns serial ports).
bool lacksAccess(std::uint32_t code);

/// The device path for a port name. POSIX: "COM1" to "COM9" are /dev/ttyS0
/// to /dev/ttyS8, a name starting with "/" is a path. Windows: "COMn" is
/// \\.\COMn (so COM10 and above open too), a name starting with \\.\ is
/// a path. False for anything else.
bool devicePath(const char *name, std::string &path);

/// What mends a failed open for want of access (on Linux, joining the
/// group that owns serial ports); "" where the system has no such advice.
std::string accessAdvice(std::uint32_t code);

/// The port names offered on every system, COM1 to COM9 (on POSIX systems
/// they stand for /dev/ttyS0 to /dev/ttyS8).
std::vector<std::string> fixedNames();

/// A name the user typed for a port that the list of ports does not hold.
bool isTypedName(const std::string &name);

/// What the user is shown as an example of a typed port name.
const char *typedNameExample();

/// Opens `name` for exclusive use at 19200 baud, 8N1, raw, no flow control,
/// DTR and RTS cleared, into `h`. On failure `h` is invalidHandle; a port
/// that another holder has (its lock, on POSIX; on Windows any open) fails
/// with EBUSY or ERROR_ACCESS_DENIED. `exclusive` is left false: the POSIX
/// exclusive flag, which outlives a program killed with its port open, is
/// set by takeExclusive() once a guardian can clear it.
Status open(const char *name, Handle &h, bool *exclusive = nullptr);
/// Sets the POSIX exclusive flag on `h`, so that no other program's open
/// gets the port: true when it was set (never on Windows, whose opens are
/// exclusive anyway).
bool takeExclusive(Handle h);

/// Writes all `len` bytes; a time-out when the port takes nothing for
/// `stallMs`.
Status writeAll(Handle h, const u8 *buf, std::size_t len, int stallMs);

/// Reads until `len` bytes have come or `delayMs` have passed in all, or the
/// device hangs up; `got` is the number of bytes read. What came counts
/// first: a failure only when the device failed or hung up before any did.
Status readFor(Handle h, u8 *buf, std::size_t len, int delayMs, std::size_t &got);

/// Discards bytes received and not yet read.
void purgeInput(Handle h);

/// Throws away the bytes written and not yet sent, so that what is written
/// next goes out at once.
void purgeOutput(Handle h);

/// How many written bytes the driver still holds to send: 0 where it cannot
/// tell (a pseudo-terminal always says 0).
std::size_t outputQueued(Handle h);

/// The time one byte takes on the line: 10 bits (8N1) at 19200 baud.
constexpr std::int64_t byteNs = 10 * 1000000000LL / 19200;

/// Closes `h`; clears the port's exclusive flag when `exclusive` says that
/// this handle's open set it.
void close(Handle h, bool exclusive);

/// The device has hung up or reports an error; does not wait.
bool hungUp(Handle h);

/// Hears, on a thread of its own, the hang-up of a port's device (an
/// adapter pulled out), so that nobody has to keep looking: `gone` is
/// called once when it comes. Ending the watch waits for its thread.
class HangUpWatch {
public:
    virtual ~HangUpWatch() = default;
};
/// A watch of the open port `h`, which must stay open while the watch
/// lives; null where the system cannot tell without being asked (Windows).
std::unique_ptr<HangUpWatch> watchHangUp(Handle h, std::function<void()> gone);

/// The port `name` is there to be opened (an adapter plugged in), without
/// opening it.
bool present(const char *name);

} // namespace platform::serial
