#pragma once
/// A generator on a pseudo-terminal: answers the identity query, decodes and
/// timestamps every command, and keeps the state of both channels. The link
/// opens its slave side like any serial port. Where the system has no
/// pseudo-terminal, or when asked, it answers inside the process instead,
/// as a LinkPeer under a port name of its own.

#include "link/LinkPeer.h"
#include "platform/PseudoTerminal.h"
#include "ZeltCommon.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GenSimOptions {
    enum class Reply { normal, silent, shortReply, badPrefix };
    char model = '2';  ///< model digit of the identity reply
    char clockA = '1'; ///< channel A clock digit
    char clockB = '0'; ///< channel B clock digit
    Reply reply = Reply::normal;
    int slowMs = 0;             ///< delay before the identity reply
    int silentFirst = 0;        ///< leaves the first this many identity queries unanswered
    int answerAtMost = -1;      ///< answers at most this many identity queries (-1: all)
    std::vector<u8> customReply; ///< when set, sent as it stands instead
    bool keepLog = true;         ///< keep every command for commands()
    bool realtimeReader = false; ///< its reader asks for real-time scheduling, as a generator's own timing is exact
    bool inProcess = false;      ///< answer inside this process, not on a pseudo-terminal
    /// When set, answer on a Unix socket at this path, which a virtual
    /// machine's serial device connects to, instead of a pseudo-terminal.
    std::string socketPath;
    /// Take the link's bytes at the pace of the line (19200 baud, 8N1: 1,920
    /// bytes a second), each command stamped when its last byte arrives, as
    /// a generator on a serial port does; false takes them at once.
    bool paced = true;
};

struct GenSimWire;

/// One decoded command.
struct GenCommand {
    std::chrono::steady_clock::time_point at; ///< when its last byte arrived
    double seconds = 0;                       ///< since the emulator started
    std::vector<u8> bytes;
    std::string text; ///< e.g. "A word 10737 = 999.98 Hz"
};

struct GenState {
    std::uint32_t aWord = 0;
    double aFreq = 0;
    int aDuty = -1; ///< last Channel A duty byte, -1 before any
    int aWave = -1; ///< 0 sine, 1 square, -1 before any
    std::uint32_t bWord = 0;
    double bFreq = 0;
    int bDuty = -1;
    int offset = -1;
    bool aHigh = false;
    bool bHigh = false;
    bool bLow = false;
    int resets = 0;
    int identifies = 0;
};

class GenSim {
public:
    explicit GenSim(GenSimOptions options = {});
    ~GenSim();
    GenSim(const GenSim &) = delete;
    GenSim &operator=(const GenSim &) = delete;

    /// Opens the pseudo-terminal and starts answering. False with `err` set
    /// when the system has no pseudo-terminal to give. In-process, it
    /// answers at once under a port name of its own.
    bool start(std::string &err);
    /// Stops answering and closes both sides.
    void stop();
    /// Closes both sides at once, as an unplugged adapter would.
    void vanish();

    /// The port for the link to open: the pseudo-terminal's slave side, or
    /// the in-process port's name.
    const std::string &path() const { return wire ? portName : line.path(); }

    /// A new end of the in-process line, for the link (null on a
    /// pseudo-terminal, or before start()).
    std::unique_ptr<LinkPeer> connect();

    /// Called on the emulator's thread for each command, in order.
    void setOnCommand(std::function<void(const GenCommand &)> fn);

    std::vector<GenCommand> commands() const;
    /// Every byte received, in order.
    std::vector<u8> received() const;
    GenState state() const;
    void clearLog();
    /// Waits until at least `n` commands are logged; false on time-out.
    bool waitForCommands(std::size_t n, int timeoutMs) const;
    /// Waits until the bytes received so far satisfy `done`; false on time-out.
    bool waitForBytes(const std::function<bool(const std::vector<u8> &)> &done, int timeoutMs) const;
    /// Waits until the bytes received end with `tail`; false on time-out.
    bool waitForTail(const std::vector<u8> &tail, int timeoutMs) const;
    /// Takes `bytes` on the calling thread as if they had come over the line:
    /// logged and decoded (the reader's work; a fuzz target's too).
    void decode(const u8 *bytes, std::size_t len);
    /// Takes `len` bytes that the link has just written: at the line's pace
    /// when paced (the call returns once the last has arrived), else at once.
    void arrive(const u8 *bytes, std::size_t len);
    /// Sends bytes to the link as they stand.
    bool sendRaw(const std::vector<u8> &bytes);
    /// Stops the line taking bytes from the link (true), as a port whose
    /// adapter hangs does, or lets it take them again. False where the line
    /// cannot be stopped (in-process).
    bool holdLine(bool hold);

    /// One line as the command-line emulator prints it.
    static std::string format(const GenCommand &c);

    /// Frequency in Hz that a channel word means with this emulator's clocks.
    double aFrequency(std::uint32_t word) const;
    double bFrequency(std::uint32_t word) const;

private:
    void run();
    /// As arrive(bytes, len), for bytes written at `written` at the earliest.
    void arrive(const u8 *bytes, std::size_t len, std::chrono::steady_clock::time_point written);
    /// Logs and decodes `len` bytes, the first arriving at `first` and each
    /// next one `step` later.
    void take(const u8 *bytes, std::size_t len, std::chrono::steady_clock::time_point first,
              std::chrono::steady_clock::duration step);
    /// Each true when the byte completed a command that asks for an answer.
    bool feed(u8 b, std::chrono::steady_clock::time_point at);
    bool finish(std::chrono::steady_clock::time_point at);
    /// Sends the identity, after the emulator's delay.
    void answer();
    std::size_t argLength(u8 letter) const;
    std::vector<u8> identityReply() const;

    GenSimOptions opt;
    platform::PseudoTerminal line;
    std::thread worker;
    std::chrono::steady_clock::time_point started;

    /// When the last byte taken so far arrived on the paced line.
    std::chrono::steady_clock::time_point wireAt{};

    // Decoder state, touched only by the worker thread.
    std::vector<u8> pending;
    const u8 *taking = nullptr;   ///< the bytes take() is feeding
    std::size_t takingAt = 0;     ///< the one being fed
    std::size_t takenLogged = 0;  ///< how many of them are in the raw log
    std::size_t pendingNeed = 0;
    std::size_t zeroRun = 0;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<GenCommand> log;
    std::vector<u8> raw;
    GenState st;
    std::function<void(const GenCommand &)> onCommand;

    // The in-process line, shared with the link's ends of it.
    std::shared_ptr<GenSimWire> wire;
    std::string portName;
};
