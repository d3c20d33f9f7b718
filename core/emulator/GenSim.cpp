/*
 * Plays a generator at the far end of the link: it cuts the incoming bytes into commands, keeps
 * the state of both channels, and answers identity queries. Bytes come in through arrive(), which
 * waits for the line's pace, and pass through take() and feed() to finish(), which applies, logs
 * and reports each command. On a pseudo-terminal or socket a worker thread reads them; in-process
 * there is no thread, and the link's own write does the decoding. Two mutexes are at work: the
 * wire's guards the in-process line, the emulator's guards state, logs and callback. Where both
 * are held, the wire's is taken first.
 */
#include "emulator/GenSim.h"

#include "emulator/BuiltInGenerator.h"
#include "platform/Realtime.h"
#include "platform/SerialPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Clock rates in Hz, picked by clockIndex() from the clock digits of the identity.
const double aClocks[3] = {5000000.0, 50000000.0, 180000000.0};
const double bClocks[3] = {800000.0, 1600000.0, 16000000.0 / 11};

// Maps '0', '1' and '2' to 0, 1 and 2, and any other byte to 2, so that the tables above are never
// read out of range, whatever a custom reply holds.
int clockIndex(u8 digit)
{
    const int i = static_cast<int>(digit) - '0';
    return i >= 0 && i <= 2 ? i : 2;
}

// MinGW's own printf checks follow the Microsoft library; its C++ library
// formats as C99 does (%zu), which gnu_printf checks.
#ifdef __MINGW32__
#define ZELT_PRINTF gnu_printf
#else
#define ZELT_PRINTF printf
#endif
std::string printf_(const char *fmt, ...) __attribute__((format(ZELT_PRINTF, 1, 2)));
// Formats into a std::string, cut at 255 characters; text that may be longer is appended outside
// it, as format() does.
std::string printf_(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Reads the bytes from `from` to the end, highest first: 00 29 F1 gives 0x29F1 = 10737. A word has
// at most four bytes (see argLength), so nothing is shifted out.
std::uint32_t bigEndian(const std::vector<u8> &b, std::size_t from)
{
    std::uint32_t v = 0;
    for (std::size_t i = from; i < b.size(); ++i)
        v = (v << 8) | b[i];
    return v;
}

} // namespace

/// The in-process line: the emulator decodes on the thread of the link's
/// write, and its replies wait here for the link's read.
struct GenSimWire {
    std::mutex mu;
    std::condition_variable cv;
    GenSim *sim = nullptr; ///< null once the emulator has gone
    // Keyed by the address of the end, so that each end can take its own watcher away.
    std::map<const void *, std::function<void()>> lossWatchers; ///< of the link's ends, told when it goes
    // Read strictly from the front: a byte queued without delay behind a delayed answer waits for
    // that answer, so the order of sending holds.
    std::deque<std::pair<Clock::time_point, u8>> toLink; ///< each byte with the time it arrives

    /// Queues `bytes` for the link, after `delayMs`; the caller holds `mu`.
    void send(const std::vector<u8> &bytes, int delayMs)
    {
        const auto at = Clock::now() + std::chrono::milliseconds(delayMs);
        for (u8 b : bytes)
            toLink.emplace_back(at, b);
        // A waiting read must look again, since the new bytes may be due before the moment it
        // sleeps until.
        cv.notify_all();
    }
};

namespace {

/// The link's end of the in-process line.
class WireEnd : public LinkPeer {
public:
    // The shared pointer keeps the wire alive for an end that outlives the emulator; such an end
    // finds `sim` null.
    WireEnd(std::shared_ptr<GenSimWire> w, bool paced) : wire(std::move(w)), pacedLine(paced) {}
    ~WireEnd() override
    {
        // stop() calls the watchers under this same lock, so once the destructor has returned the
        // watcher can no longer be called.
        std::lock_guard<std::mutex> lock(wire->mu);
        wire->lossWatchers.erase(this);
    }

    // Calls `gone` at once when the emulator has already stopped. Either way it runs with the wire
    // locked, so it must not call back into an end of this wire: the mutex is not recursive.
    bool watchLoss(std::function<void()> gone) override
    {
        std::lock_guard<std::mutex> lock(wire->mu);
        if (wire->sim == nullptr)
            gone();
        else
            wire->lossWatchers[this] = std::move(gone);
        return true;
    }

    platform::Status write(const u8 *buf, std::size_t len, int) override
    {
        std::lock_guard<std::mutex> lock(wire->mu);
        if (wire->sim == nullptr)
            return platform::serial::failure(platform::serial::deviceGone);
        // The wire stays locked through the decoding and, when paced, through the wait for the
        // line. stop() therefore cannot finish in the middle of a write, and a command callback
        // run from here must not call sendRaw() or stop(), which take the same lock.
        wire->sim->arrive(buf, len); // as a blocking write, once the line has carried them
        return {};
    }

    // Waits until `len` bytes have arrived, the time is up or the emulator has gone, then hands
    // over what is there. `got` may be less than `len`, and a time-out with nothing read is still
    // a success.
    platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) override
    {
        std::unique_lock<std::mutex> lock(wire->mu);
        // A delay of zero or less makes one pass without waiting.
        const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
        for (;;) {
            const auto now = Clock::now();
            std::size_t ready = 0;
            while (ready < wire->toLink.size() && wire->toLink[ready].first <= now)
                ++ready;
            if (ready >= len || now >= deadline || wire->sim == nullptr) {
                const std::size_t n = std::min(ready, len);
                for (std::size_t i = 0; i < n; ++i)
                    buf[i] = wire->toLink[i].second;
                wire->toLink.erase(wire->toLink.begin(), wire->toLink.begin() + static_cast<std::ptrdiff_t>(n));
                got = n;
                // Bytes that had arrived before the emulator went are delivered first; the loss is
                // reported only when there are none to give.
                return n == 0 && wire->sim == nullptr ? platform::serial::failure(platform::serial::deviceGone) : platform::Status();
            }
            // Sleeps until the next byte falls due or the deadline, whichever is earlier: with 100
            // ms left and a byte due in 40, it wakes after 40 and counts again.
            const auto next = ready < wire->toLink.size() ? std::min(deadline, wire->toLink[ready].first) : deadline;
            wire->cv.wait_until(lock, next);
        }
    }

    void purgeInput() override
    {
        std::lock_guard<std::mutex> lock(wire->mu);
        // Drops delayed bytes too, so an answer still waiting out its delay is lost.
        wire->toLink.clear();
    }

    bool lost() const override
    {
        std::lock_guard<std::mutex> lock(wire->mu);
        return wire->sim == nullptr;
    }

    // Each write is decoded before it returns: nothing waits on the way.
    std::size_t outputQueued() const override { return 0; }
    void purgeOutput() override {}

    bool paced() const override { return pacedLine; }

private:
    std::shared_ptr<GenSimWire> wire;
    const bool pacedLine;
};

// Numbers the in-process ports, so that several emulators in one process get names of their own.
std::atomic<int> inProcessCount{0};

} // namespace

GenSim::GenSim(GenSimOptions options) : opt(std::move(options)) {}

GenSim::~GenSim()
{
    // The worker must be joined before its std::thread is destroyed, or the program terminates.
    stop();
}

bool GenSim::start(std::string &err)
{
    // Set before the worker starts, as finish() counts each command's seconds from it.
    started = Clock::now();
    if (opt.inProcess || !platform::PseudoTerminal::available()) {
        wire = std::make_shared<GenSimWire>();
        wire->sim = this;
        portName = std::string(BuiltInGenerator::portName) + "-" + std::to_string(++inProcessCount);
        // The opener holds the wire, not the emulator, so an end made from it after stop() is
        // still valid and reports the port as gone.
        linkPeers::add(portName, [w = wire, paced = opt.paced] { return std::make_unique<WireEnd>(w, paced); });
        err.clear();
        return true;
    }
    if (!(opt.socketPath.empty() ? line.open(err) : line.serveSocket(opt.socketPath, err)))
        return false;
    worker = std::thread(&GenSim::run, this);
    return true;
}

std::unique_ptr<LinkPeer> GenSim::connect()
{
    return wire ? std::make_unique<WireEnd>(wire, opt.paced) : nullptr;
}

// May be called again: the second time there is no watcher left to tell and no thread to join. The
// name is removed first, so that no new end is opened by it while the present ones are being told.
void GenSim::stop()
{
    if (wire) {
        linkPeers::remove(portName);
        std::lock_guard<std::mutex> lock(wire->mu);
        wire->sim = nullptr; // the link's ends now find the port gone
        wire->cv.notify_all();
        // Told under the lock: an end that has gone has taken its watcher away.
        for (auto &w : wire->lossWatchers)
            w.second();
        wire->lossWatchers.clear();
    }
    if (worker.joinable()) {
        // The worker may be blocked in a read or in the delay before an answer; it is woken, then
        // joined, and only then is the line closed under it.
        line.wake();
        worker.join();
    }
    line.close();
}

void GenSim::vanish()
{
    stop();
}

// finish() works on a copy of the callback, so the old one may still be running when this returns.
void GenSim::setOnCommand(std::function<void(const GenCommand &)> fn)
{
    std::lock_guard<std::mutex> lock(mu);
    onCommand = std::move(fn);
}

std::vector<GenCommand> GenSim::commands() const
{
    std::lock_guard<std::mutex> lock(mu);
    return log;
}

std::vector<u8> GenSim::received() const
{
    std::lock_guard<std::mutex> lock(mu);
    return raw;
}

GenState GenSim::state() const
{
    std::lock_guard<std::mutex> lock(mu);
    return st;
}

// Leaves the state and a half-received command alone; that command is logged when its last byte
// comes.
void GenSim::clearLog()
{
    std::lock_guard<std::mutex> lock(mu);
    log.clear();
    raw.clear();
}

// Counts logged commands, so it starts again from zero after clearLog(), and with keepLog off it
// can only time out for `n` above zero.
bool GenSim::waitForCommands(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return log.size() >= n; });
}

// `done` runs with the mutex held and must not call this emulator's locking methods, such as
// state() or commands().
bool GenSim::waitForBytes(const std::function<bool(const std::vector<u8> &)> &done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(raw); });
}

bool GenSim::waitForTail(const std::vector<u8> &tail, int timeoutMs) const
{
    return waitForBytes(
        [&](const std::vector<u8> &b) {
            // The size is compared first, as b.end() - tail.size() would otherwise point before
            // the start. An empty tail matches at once.
            return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
        },
        timeoutMs);
}

void GenSim::decode(const u8 *bytes, std::size_t len)
{
    take(bytes, len, Clock::now(), Clock::duration::zero());
}

void GenSim::take(const u8 *bytes, std::size_t len, Clock::time_point first, Clock::duration step)
{
    // A command's bytes, the state it made and its entry in the log appear
    // together (see finish), so that whoever waits for one reads the others;
    // an answer goes after its question.
    taking = bytes;
    takenLogged = 0;
    for (std::size_t i = 0; i < len; ++i) {
        takingAt = i;
        if (feed(bytes[i], first + step * static_cast<long>(i)))
            answer();
    }
    // Logs the bytes after the last finished command. Of five bytes where the first four complete
    // an 'N' command, finish() logs four and this adds the fifth.
    if (opt.keepLog && takenLogged < len) {
        {
            std::lock_guard<std::mutex> lock(mu);
            raw.insert(raw.end(), bytes + takenLogged, bytes + len);
        }
        cv.notify_all();
    }
    taking = nullptr;
}

void GenSim::answer()
{
    const std::vector<u8> id = identityReply();
    if (wire) {
        // The delay is only stamped on the bytes, so the link's write does not wait for it. On a
        // pseudo-terminal the worker itself waits, and later commands wait with it.
        wire->send(id, opt.slowMs); // the link's write holds the wire
        return;
    }
    if (opt.slowMs > 0 && line.waitForWake(opt.slowMs))
        return; // stopping
    line.write(id.data(), id.size());
}

bool GenSim::sendRaw(const std::vector<u8> &bytes)
{
    if (wire) {
        std::lock_guard<std::mutex> lock(wire->mu);
        wire->send(bytes, 0);
        return wire->sim != nullptr;
    }
    return line.write(bytes.data(), bytes.size());
}

// The identity that the link is told decides model and clock, so a custom reply changes the
// result; the options fill in where it is too short. With model '2' and clock '1', word 1048576
// means 1048576 * 50000000 / 536870912 = 97656.25 Hz.
double GenSim::aFrequency(std::uint32_t word) const
{
    const std::vector<u8> id = identityReply();
    const u8 model = id.size() > 6 ? id[6] : opt.model;
    const double scale = (model >= '1' && model <= '3') ? 536870912.0 : 4294967296.0;
    return word * aClocks[clockIndex(id.size() > 8 ? id[8] : opt.clockA)] / scale;
}

// With clock '0', word 1048576 is a sixteenth of the scale: 800000 / 16 = 50000 Hz.
double GenSim::bFrequency(std::uint32_t word) const
{
    const std::vector<u8> id = identityReply();
    return word * bClocks[clockIndex(id.size() > 10 ? id[10] : opt.clockB)] / 16777216.0;
}

// With the default options this is "PFG 002 1 0": model at index 6, clocks at 8 and 10, where the
// other methods look for them. A custom reply goes out whole, past the faults below.
std::vector<u8> GenSim::identityReply() const
{
    if (!opt.customReply.empty())
        return opt.customReply;
    std::vector<u8> r = {'P', 'F', 'G', ' ', '0', '0', static_cast<u8>(opt.model), ' ',
                         static_cast<u8>(opt.clockA), ' ', static_cast<u8>(opt.clockB)};
    if (opt.reply == GenSimOptions::Reply::badPrefix)
        r[5] = '1';
    if (opt.reply == GenSimOptions::Reply::shortReply)
        r.pop_back();
    return r;
}

// The number of bytes that follow a command letter. It must match what finish() reads, which takes
// c.bytes[1] without a check. Unknown letters take none, so they end at once.
std::size_t GenSim::argLength(u8 letter) const
{
    const std::vector<u8> id = identityReply();
    const u8 model = id.size() > 6 ? id[6] : opt.model;
    switch (letter) {
    case 'N': return (model >= '1' && model <= '3') ? 3 : 4;
    case 'n': return 3;
    case 'C': case 'c': case 'w': case 'O': return 1;
    default: return 0;
    }
}

void GenSim::run()
{
    if (opt.realtimeReader) {
        bool granted = false;
        platform::realtime::raise(&granted);
    }
    // Paced, a little at a time: the line carries 64 bytes in 33 ms, and the
    // rest wait in the pseudo-terminal as they would in a UART's buffer.
    u8 buf[4096];
    const std::size_t chunk = opt.paced ? 64 : sizeof buf;
    // None before the first read: nothing tells when its bytes were written.
    std::optional<Clock::time_point> lastRead;
    for (;;) {
        const auto asked = Clock::now();
        const long n = line.readOrWake(buf, chunk);
        if (n <= 0)
            return;
        // Bytes that were already waiting were written since the last read
        // returned: those written while the line was still busy went out
        // right after it, however late this thread woke to see them.
        const auto now = Clock::now();
        // A read that returns within 300 microseconds of being asked is taken to have found its
        // bytes waiting.
        const bool waiting = now - asked < std::chrono::microseconds(300);
        arrive(buf, static_cast<std::size_t>(n), waiting && lastRead ? *lastRead : now);
        lastRead = now;
    }
}

void GenSim::arrive(const u8 *bytes, std::size_t len)
{
    arrive(bytes, len, Clock::now());
}

void GenSim::arrive(const u8 *bytes, std::size_t len, Clock::time_point written)
{
    // An empty write must not go on: len - 1 below would wrap round.
    if (!opt.paced || len == 0) {
        decode(bytes, len);
        return;
    }
    // No byte arrives before it was written, nor sooner than the line allows.
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(platform::serial::byteNs));
    // At 1,920 bytes a second a byte takes about 0.52 ms: four bytes written to an idle line
    // arrive 0.52 to 2.08 ms later. If the line is still busy, they follow its last byte without a
    // gap.
    const auto first = std::max(wireAt, written) + step;
    wireAt = first + step * static_cast<long>(len - 1);
    // Waits before decoding, so that no state or log shows a command before its last byte has
    // arrived.
    std::this_thread::sleep_until(wireAt);
    take(bytes, len, first, step);
}

// Once a command is pending, each byte is an argument until pendingNeed is reached, even a zero or
// a letter. Otherwise zeros are only counted, since the next byte decides what they are: 00 00 't'
// is one reset of three bytes, while 00 00 'x' is a command of two zeros and then a query. Zeros
// with nothing after them stay counted and unlogged as a command.
bool GenSim::feed(u8 b, Clock::time_point at)
{
    if (!pending.empty()) {
        pending.push_back(b);
        return pending.size() == pendingNeed && finish(at);
    }
    if (b == 0) {
        ++zeroRun;
        return false;
    }
    if (zeroRun > 0 && b != 't') {
        pending.assign(zeroRun, 0);
        pendingNeed = zeroRun;
        zeroRun = 0;
        finish(at); // zero bytes ask nothing
    }
    pending.assign(zeroRun, 0);
    pending.push_back(b);
    pendingNeed = zeroRun + 1 + argLength(b);
    zeroRun = 0;
    return pending.size() == pendingNeed && finish(at);
}

bool GenSim::finish(Clock::time_point at)
{
    GenCommand c;
    c.at = at;
    c.seconds = std::chrono::duration<double>(at - started).count();
    // Takes the bytes and leaves `pending` empty, which tells feed() that the next byte starts a
    // command.
    c.bytes.swap(pending);
    pendingNeed = 0;
    // A reset may begin with zeros, so its letter is looked for at the end; a bare 't' resets as
    // well.
    const u8 letter = c.bytes.front() == 0 && c.bytes.back() == 't' ? 't' : c.bytes.front();
    const std::vector<u8> id = identityReply();
    const u8 model = id.size() > 6 ? id[6] : opt.model;
    const bool model4 = !(model >= '1' && model <= '3');
    bool reply = false;

    {
        std::lock_guard<std::mutex> lock(mu);
        switch (letter) {
        case 0:
            c.text = printf_("%zu zero bytes", c.bytes.size());
            break;
        case 't': {
            // A reset puts everything back to its starting value but the two counts, which run on.
            GenState fresh;
            fresh.resets = st.resets + 1;
            fresh.identifies = st.identifies;
            st = fresh;
            c.text = "Reset";
            break;
        }
        case 'x':
            ++st.identifies;
            // A custom reply is sent even when `reply` says silent, but the limits on the count
            // still hold: with silentFirst 2 and answerAtMost 1, only the third query is answered.
            reply = opt.customReply.empty() ? opt.reply != GenSimOptions::Reply::silent : true;
            if (st.identifies <= opt.silentFirst ||
                (opt.answerAtMost >= 0 && st.identifies > opt.silentFirst + opt.answerAtMost))
                reply = false;
            c.text = reply ? "Identify, reply '" + std::string(id.begin(), id.end()) + "'" : "Identify, no reply";
            if (reply && opt.slowMs > 0)
                c.text += printf_(" after %d ms", opt.slowMs);
            break;
        case 'N':
            st.aWord = bigEndian(c.bytes, 1);
            st.aFreq = aFrequency(st.aWord);
            c.text = printf_("A word %u = %.2f Hz", st.aWord, st.aFreq);
            break;
        case 'n':
            st.bWord = bigEndian(c.bytes, 1);
            st.bFreq = bFrequency(st.bWord);
            c.text = printf_("B word %u = %.2f Hz", st.bWord, st.bFreq);
            break;
        case 'C':
            st.aDuty = c.bytes[1];
            if (model4)
                c.text = printf_("A duty level %d", st.aDuty);
            else if (st.aDuty == 0xFF)
                c.text = "A duty FF";
            else
                c.text = printf_("A duty %d/32 = %.1f %%", st.aDuty, st.aDuty * 100.0 / 32);
            break;
        case 'c':
            st.bDuty = c.bytes[1];
            c.text = printf_("B duty %d/255 = %.1f %%", st.bDuty, st.bDuty * 100.0 / 255);
            break;
        case 'w':
            st.aWave = c.bytes[1];
            c.text = st.aWave == 0 ? "A wave sine" : st.aWave == 1 ? "A wave square" : printf_("A wave %d (unknown)", st.aWave);
            break;
        case 'O':
            st.offset = c.bytes[1];
            // Level 127 is 0 %, 0 is 100 % and 254 is -100 %.
            c.text = printf_("offset level %d = %.1f %%", st.offset, (127 - st.offset) * 100.0 / 127);
            break;
        default:
            c.text = "unknown command";
            break;
        }
        // Held levels follow from word and duty together, so they are worked out after every
        // command, and the text notes only the change, on the command that completed it. The duty
        // of -1 after a reset matches none of them.
        const bool aHigh = model4 ? (st.aDuty == 0 && st.aWave == 1 && st.aWord == 0x4CCCCCCDu)
                                  : (st.aWord == 0 && st.aDuty == 0xFF);
        const bool bHigh = st.bWord == 0 && st.bDuty == 1;
        const bool bLow = st.bWord == 0 && st.bDuty == 0;
        if (aHigh && !st.aHigh)
            c.text += ", A held high";
        if (bHigh && !st.bHigh)
            c.text += ", B held high";
        if (bLow && !st.bLow)
            c.text += ", B held low";
        st.aHigh = aHigh;
        st.bHigh = bHigh;
        st.bLow = bLow;
        if (opt.keepLog) {
            log.push_back(c);
            // When a letter ends a run of zeros, the zeros' entry already takes that letter's byte
            // along; if the letter is itself a whole command, its own finish() then finds an empty
            // range here and logs no byte twice.
            raw.insert(raw.end(), taking + takenLogged, taking + takingAt + 1);
            takenLogged = takingAt + 1;
        }
    }
    cv.notify_all();

    std::function<void(const GenCommand &)> fn;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Copied so that the callback runs without the mutex and may call state() or commands().
        // It runs before the answer to a query is sent.
        fn = onCommand;
    }
    if (fn)
        fn(c);

    return reply;
}

bool GenSim::holdLine(bool hold)
{
    return !wire && line.holdOutput(hold);
}

// Zeros are shown as a count, other arguments in hex: a reset after two zeros starts "t 00x2", a
// duty command "C 10".
std::string GenSim::format(const GenCommand &c)
{
    std::string bytes;
    if (c.bytes.size() > 1 && c.bytes.front() == 0 && c.bytes.back() == 't') {
        bytes = printf_("t 00x%zu", c.bytes.size() - 1);
    } else if (!c.bytes.empty() && c.bytes.front() == 0) {
        bytes = printf_("00x%zu", c.bytes.size());
    } else if (!c.bytes.empty()) {
        const u8 l = c.bytes.front();
        bytes = (l >= 0x20 && l < 0x7F) ? std::string(1, static_cast<char>(l)) : printf_("%02X", l);
        for (std::size_t i = 1; i < c.bytes.size(); ++i)
            bytes += printf_(" %02X", c.bytes[i]);
    }
    return printf_("+%.3fs %s  ", c.seconds, bytes.c_str()) + c.text;
}
