#pragma once
/// A small process of its own beside each run on a serial port: if the
/// program ends without putting the generator at rest (killed, crashed,
/// taken by the out-of-memory killer), the guardian throws away what the
/// port still holds and sends the resting commands itself.
///
/// The program hands it a message through a pipe as soon as it starts:
/// the resting bytes, the port, and whether the program set the port's
/// exclusive flag. Later a single "rested" byte lets it end at once; the end
/// of the pipe without that byte means the program has gone.

#include "SerialPort.h"
#include "ZeltCommon.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

/// What the program tells its guardian.
struct GuardOrders {
    std::vector<u8> resting;   ///< the bytes that put the generator at rest
    std::string port;          ///< the port's name, for a system that must open it again
    bool exclusive = false;    ///< the program set the port's exclusive flag: clear it
    std::uint64_t parent = 0;  ///< Windows: the guardian's handle of the program's process
};

/// The orders as bytes on the pipe, and back. Decoding is strict: false for
/// anything but one whole message.
std::string encodeOrders(const GuardOrders &o);
bool decodeOrders(const std::string &bytes, GuardOrders &o);
/// The length of the message that `bytes` begins with once it has all
/// come, 0 until then.
std::size_t ordersLength(const std::string &bytes);

/// The byte that tells the guardian that the generator is at rest.
constexpr char restedByte = 'R';

/// The guardian's side of the pipe, whatever the system: the orders first,
/// then the "rested" byte.
class OrdersReader {
public:
    enum class Heard { more, rested, wrong };
    /// Takes `n` bytes as they came.
    Heard take(const char *bytes, std::size_t n);
    /// The whole orders have come.
    bool complete() const { return haveOrders; }
    const GuardOrders &orders() const { return got; }

private:
    std::string pending;
    GuardOrders got;
    bool haveOrders = false;
};

class Guardian {
public:
    Guardian();
    /// Lets the guardian go, as release() does.
    ~Guardian();
    Guardian(const Guardian &) = delete;
    Guardian &operator=(const Guardian &) = delete;

    /// Starts a guardian for the open port `h`, named `port`. False, with
    /// the reason in `why`, when none could be started; the run goes on.
    bool start(serial::Handle h, const std::string &port, bool exclusive, const std::vector<u8> &resting,
               std::string &why);

    /// The generator is at rest (or cannot be reached any more): the
    /// guardian ends at once, and sends nothing.
    void release();

    /// A guardian is watching.
    bool watching() const;
    /// A guardian was started and its process has ended since (killed,
    /// say): nobody rests the generator should this program die. Does not wait.
    bool gone();

    /// The process id of the guardian, 0 when none is watching.
    long processId() const;

    /// Where the guardian program is: beside this program's executable, or
    /// where the package installs it. "" when neither holds one.
    static std::string program();

    /// The guardian's own side: reads its orders from standard input and
    /// watches until it hears "rested" or the pipe ends. Returns its exit status.
    static int serve();

private:
    struct Impl; // the pipe and the process, as each system holds them
    std::unique_ptr<Impl> impl;
};

} // namespace platform
