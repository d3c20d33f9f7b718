#pragma once
/// A serial line whose far end a program of ours plays: a pseudo-terminal,
/// whose other side any serial client opens as its port, as it would a
/// generator's. The emulator answers on it. Or a Unix socket that a virtual
/// machine's serial device connects to, as its line to the outside.

#include "ZeltCommon.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;

    /// The system has pseudo-terminals to give.
    static bool available();
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    /// Opens a new line, raw at 19200 baud, and keeps its client side open
    /// too, so that a client may close and reopen it freely. False with why.
    bool open(std::string &err);
    /// Listens on a new Unix socket at `path` instead, for one client at a
    /// time: a client that leaves is followed by the next that connects.
    /// False with why (`path` must not exist; systems without them).
    bool serveSocket(const std::string &path, std::string &err);
    /// The port a client opens (the socket's path).
    const std::string &path() const { return clientPath; }

    /// Waits for bytes from the client: how many were read into `buf`, 0
    /// once wake() has been called, -1 when the line has gone.
    long readOrWake(u8 *buf, std::size_t size);
    /// Ends a readOrWake() or waitForWake() in progress, and every later one.
    void wake();
    /// Waits up to `ms` for wake(): true when it came.
    bool waitForWake(int ms);
    /// Writes all of `data` to the client, waiting up to a second for room
    /// at a time. False when it cannot.
    bool write(const u8 *data, std::size_t len);
    /// Stops the client's output (true), so that its writes wait as on a
    /// port that takes no byte, or starts it again. False when it cannot.
    bool holdOutput(bool hold);
    void close();

private:
    std::string clientPath;
    struct Impl; // the system's descriptors of the line
    std::unique_ptr<Impl> impl;
};

} // namespace platform
