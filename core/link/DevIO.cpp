#include "link/DevIO.h"

#include "link/SerialLine.h"
#include "platform/Ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
const u8 resetSequence[DevIO::replyLen] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 't'};
const u8 identify[1] = {'x'};
const char replyPrefix[] = "PFG 00";

int digit(u8 b)
{
    return static_cast<int>(b) - '0';
}
} // namespace

DevIO::DevIO() : hCom(platform::serial::invalidHandle)
{
    // Must come before myInit, whose close() reads `open`; it has no initial value of its own.
    open = false;
    myInit();
}

DevIO::~DevIO()
{
    close();
}

void DevIO::myInit()
{
    close();
    open = false;
    hCom = platform::serial::invalidHandle;
    error = 0;
    X = 1;
    x = 1;
    version = 0;
    device = 4;
    devName = "no device";
    identity.found = false;
    port[0] = '\0';
    portTooLong = false;
    name.clear();
}

void DevIO::setPort(const char *inPort)
{
    name = inPort != nullptr ? inPort : "";
    portTooLong = name.size() >= portSize;
    if (portTooLong) {
        port[0] = '\0';
        return;
    }
    std::memcpy(port, name.c_str(), name.size() + 1);
}

void DevIO::openPort(int inBaudRate)
{
    (void)inBaudRate; // the generator speaks 19200 baud only
    close();
    if (portTooLong) {
        error = static_cast<std::uint32_t>(platform::serial::nameTooLong);
        return;
    }
    if (port[0] == '\0')
        return;
    adapter.clear();
    // The built-in generator, or another inside this process.
    line = linkPeers::open(port);
    if (line) {
        error = 0;
        open = true;
        watchLine();
        return;
    }
    const platform::Status opened = platform::serial::open(port, hCom, &exclusive);
    error = static_cast<std::uint32_t>(codeOf(opened));
    open = opened.ok();
    if (!open)
        return;
    line = std::make_unique<SerialLine>(hCom);
    watchLine();
    // Known while the adapter is surely this one, for a watch of its return.
    adapter = platform::serial::portIdentity(port);
}

void DevIO::onLoss(std::function<void()> gone)
{
    {
        std::lock_guard<std::mutex> g(lossMu);
        lossFn = std::move(gone);
    }
    if (open && !lineWatched)
        watchLine();
}

void DevIO::watchLine()
{
    {
        std::lock_guard<std::mutex> g(lossMu);
        if (!lossFn)
            return;
    }
    // Not under the lock: a line that has gone already calls at once.
    lineWatched = line->watchLoss([this] {
        std::lock_guard<std::mutex> g(lossMu);
        if (lossFn)
            lossFn();
    });
}

int DevIO::writeDevice(const u8 *buf, int bufLen)
{
    if (!open || bufLen <= 0)
        return 0;
    return codeOf(writeWithin(buf, static_cast<std::size_t>(bufLen), writeStallMs));
}

int DevIO::codeOf(const platform::Status &s)
{
    // A failure without a code of its own must still read as one.
    return s.ok() ? 0 : s.code() != 0 ? s.code() : platform::serial::deviceGone;
}

platform::Status DevIO::writeWithin(const u8 *buf, std::size_t len, int stallMs)
{
    // A generator in the process that takes them at the line's pace itself:
    // once its write returns they have left, and counting their time again
    // would play a slow line at half its pace.
    platform::Status wrote = line->write(buf, len, stallMs);
    if (wrote && !line->paced())
        bytesToLine += len;
    return wrote;
}

std::int64_t DevIO::driverBusyUs() const
{
    if (!open)
        return 0;
    return static_cast<std::int64_t>(line->outputQueued()) * platform::serial::byteNs / 1000;
}

void DevIO::purgeOutput()
{
    if (open)
        line->purgeOutput();
}

// Waits for the later of two moments: `lineFree`, fixed at the start, and the end of the driver's
// backlog, asked again on each pass because it changes. An idle line is tested before the
// deadline, so it gives true even with a timeout of 0.
bool DevIO::drain(int timeoutMs, std::int64_t lineBusyUs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    const auto lineFree = steady_clock::now() + microseconds(lineBusyUs);
    for (;;) {
        const auto now = steady_clock::now();
        const auto free = std::max(lineFree, now + microseconds(driverBusyUs()));
        if (free <= now)
            return true;
        if (now >= deadline)
            return false;
        std::this_thread::sleep_until(std::min(free, deadline));
    }
}

int DevIO::readDevice(u8 *rsp, int len, int delay)
{
    if (!open || len <= 0)
        return 0;
    std::size_t got = 0;
    const platform::Status read = line->readFor(rsp, static_cast<std::size_t>(len), delay, got);
    return read ? static_cast<int>(got) : -codeOf(read);
}

void DevIO::close()
{
    line.reset(); // with its watch
    lineWatched = false;
    if (!open)
        return;
    if (hCom != platform::serial::invalidHandle)
        platform::serial::close(hCom, exclusive);
    // Only now: had this program died with the port still open, the
    // guardian would have had to clear the exclusive flag.
    watcher.release();
    hCom = platform::serial::invalidHandle;
    exclusive = false;
    open = false;
}

bool DevIO::lost() const
{
    return open && line->lost();
}

bool DevIO::reset()
{
    return resetWithin(writeStallMs).ok();
}

platform::Status DevIO::resetWithin(int stallMs)
{
    if (!open)
        return {};
    platform::Status wrote = writeWithin(resetSequence, sizeof resetSequence, stallMs);
    // A reply that came too late to an earlier query would otherwise be
    // taken for the start of the next one.
    line->purgeInput();
    return wrote;
}

namespace {
const u8 restingAfterReset[] = {'c', 0, 'n', 0, 0, 0, 'O', 0};
}

bool DevIO::rest()
{
    // `open` is tested here because reset() and writeDevice() both report success on a closed
    // link.
    return open && reset() && writeDevice(restingAfterReset, sizeof restingAfterReset) == 0;
}

bool DevIO::restIfThere()
{
    const bool answered = readID();
    if (answered) {
        rest();
        // 11 bytes and 8 make 19, about 9.9 ms on the line. The wait must precede close(), since a
        // write returns while its bytes may still be in the driver's buffer.
        drain(1000, 19 * platform::serial::byteNs / 1000); // the Reset sequence and 8 bytes
    }
    close();
    return answered;
}

std::vector<u8> DevIO::restingCommands()
{
    return std::vector<u8>(std::begin(restingAfterReset), std::end(restingAfterReset));
}

// Built from the same arrays that rest() sends, so the guardian gets the same bytes in the same
// order.
std::vector<u8> DevIO::restingBytes()
{
    std::vector<u8> b;
    for (const u8 c : resetSequence)
        b.push_back(c);
    for (const u8 c : restingAfterReset)
        b.push_back(c);
    return b;
}

bool DevIO::guard(std::string &why)
{
    why.clear();
    // A generator inside the process needs no guardian.
    if (!open || hCom == platform::serial::invalidHandle)
        return true;
    // The exclusive flag only once a guardian can clear it: a program
    // killed with the flag set would leave the port refusing every open.
    if (!watcher.start(hCom, port, true, restingBytes(), why))
        return false;
    exclusive = platform::serial::takeExclusive(hCom);
    return true;
}

void DevIO::noDevice()
{
    identity.found = false;
    X = 2;
    x = 2;
    device = 4;
    devName = "no device";
}

bool DevIO::readID()
{
    noDevice();
    queryError = 0;

    close();
    openPort(19200);
    if (!open)
        return false;
    // An empty output buffer takes these twelve bytes at once: a line that
    // does not take them within the reply's time takes nothing, and the
    // caller (the window's thread among them) is not held for the stall.
    platform::Status query = resetWithin(replyTimeoutMs);
    if (query)
        query = writeWithin(identify, sizeof identify, replyTimeoutMs);
    queryError = codeOf(query);
    if (queryError != 0) {
        close();
        return false;
    }
    u8 rsp[255] = {};
    const int got = readDevice(rsp, replyLen, replyTimeoutMs);
    if (!takeReply(rsp, got)) {
        close();
        return false;
    }
    return true;
}

// Decodes the digits through takeReply on a link that is never opened, so a made-up model follows
// the same rules as a real reply.
GeneratorModel GeneratorModel::fromDigits(char model, char clockA, char clockB)
{
    const u8 reply[DevIO::replyLen] = {'P', 'F', 'G', ' ', '0', '0', static_cast<u8>(model), ' ',
                                       static_cast<u8>(clockA), ' ', static_cast<u8>(clockB)};
    DevIO d;
    d.takeReply(reply, DevIO::replyLen);
    return d.model();
}

GeneratorModel DevIO::model() const
{
    return identity;
}

bool DevIO::takeReply(const u8 *rsp, int got)
{
    noDevice();
    if (rsp == nullptr || got < replyLen || std::memcmp(rsp, replyPrefix, 6) != 0)
        return false;
    // These names are references into `identity`, so model() returns what is set here. "PFG 002 0
    // 1" gives version 2, X 0 and x 1, and the switch below makes it "Tarnix", device 2.
    version = digit(rsp[6]);
    X = digit(rsp[8]);
    x = digit(rsp[10]);
    // A provisional name from channel A's clock, which stands only when the model digit is not 1
    // to 4: digit 7 with X 1 stays "Tarnix/Skeld", with device 4 from noDevice().
    if (X == 0)
        devName = "Mirel";
    else if (X == 1)
        devName = "Tarnix/Skeld";
    switch (rsp[6]) {
    case '1': devName = "Mirel"; device = 1; break;
    case '2': devName = "Tarnix"; device = 2; break;
    case '3': devName = "Skeld"; device = 3; break;
    case '4': devName = "Corvan"; device = 4; break;
    default: break;
    }
    identity.found = true;
    return true;
}
