#pragma once
/// The operating system's serial ports, as the generator link needs them:
/// exclusive open with fixed line settings, timed reads, complete writes.

#include "ZeltCommon.h"

#include <cstddef>
#include <string>
#include <vector>

namespace serial {

using Handle = int;
constexpr Handle invalidHandle = -1;

/// The device path for a port name: "COM1" to "COM9" are /dev/ttyS0 to
/// /dev/ttyS8, a name starting with "/" is a path. False for anything else.
bool devicePath(const char *name, std::string &path);

/// Opens `name` for exclusive use at 19200 baud, 8N1, raw, no flow control,
/// DTR and RTS cleared. On failure returns invalidHandle with `err` = errno;
/// a port that another holder keeps exclusive fails with EBUSY, even for
/// root. `exclusive` tells whether this open set the exclusive flag.
Handle open(const char *name, int &err, bool *exclusive = nullptr);

/// Writes all `len` bytes. 0 on success, else the errno of the failure
/// (ETIMEDOUT when the port takes nothing for `stallMs`).
int writeAll(Handle h, const u8 *buf, std::size_t len, int stallMs);

/// Reads until `len` bytes have come or `delayMs` have passed in all, or the
/// device hangs up. Returns the number of bytes read, or a negative errno
/// when the device failed or hung up before any came.
long readFor(Handle h, u8 *buf, std::size_t len, int delayMs);

/// Discards bytes received and not yet read.
void purgeInput(Handle h);

/// Closes `h`; clears the port's exclusive flag when `exclusive` says that
/// this handle's open set it.
void close(Handle h, bool exclusive);

/// The device has hung up or reports an error; does not wait.
bool hungUp(Handle h);

} // namespace serial
