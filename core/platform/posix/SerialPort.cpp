#include "platform/SerialPort.h"

#include "platform/PortLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <dirent.h>

namespace platform::serial {

namespace {

using Clock = std::chrono::steady_clock;

// The lock of each port this process has open, by its descriptor.
std::mutex locksMu;
std::map<Handle, PortLock> &locks()
{
    static std::map<Handle, PortLock> held;
    return held;
}

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative time as waiting for ever; with less than a
    // millisecond left it gives 0, a mere look.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sets 8 data bits, no parity, one stop bit and no flow control, then drops DTR and RTS. False
// leaves errno from the failing termios call for open to report.
bool configure(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL makes the line ignore carrier, so a cable without that signal still works; CREAD
    // turns the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With software flow control off, XON and XOFF bytes pass as plain data instead of stopping
    // the line.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // Pseudo-terminals have no modem lines; a failure here is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    return true;
}

} // namespace

const int nameTooLong = ENAMETOOLONG;
const int deviceGone = EIO;

bool isGone(int code)
{
    return code == EIO || code == ENODEV;
}

std::string errorText(std::uint32_t code)
{
    return std::strerror(static_cast<int>(code));
}

Status failure(int code)
{
    return Status::failed(errorText(static_cast<std::uint32_t>(code)), code);
}

bool lacksAccess(std::uint32_t code)
{
    return code == EACCES;
}

std::string accessAdvice(std::uint32_t code)
{
    if (!lacksAccess(code))
        return "";
    return "On Linux, serial ports belong to the \"dialout\" group: add yourself to it\n"
           "(sudo usermod -aG dialout $USER), then log out and in again.";
}

std::vector<std::string> fixedNames()
{
    std::vector<std::string> names;
    for (char n = '1'; n <= '9'; ++n)
        names.push_back(std::string("COM") + n);
    return names;
}

bool isTypedName(const std::string &name)
{
    return !name.empty() && name[0] == '/';
}

const char *typedNameExample()
{
    return "/dev/ttyUSB0";
}

// Takes an absolute path as it is and maps COM1 to COM9; other names, null included, give false
// and leave `path` alone.
bool devicePath(const char *name, std::string &path)
{
    if (name == nullptr)
        return false;
    if (name[0] == '/') {
        path = name;
        return true;
    }
    if (std::strlen(name) == 4 && std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
        path = "/dev/ttyS";
        // COM numbers start at 1 and ttyS numbers at 0: for COM3 the character '3' less one is
        // '2', giving /dev/ttyS2.
        path += static_cast<char>(name[3] - 1);
        return true;
    }
    return false;
}

Status open(const char *name, Handle &h, bool *exclusive)
{
    h = invalidHandle;
    if (exclusive != nullptr)
        *exclusive = false;
    std::string path;
    if (!devicePath(name, path))
        return failure(ENOENT);
    // A port that is not there is said to be missing, with no lock taken:
    // another program trying the same name at once must not make it "locked".
    if (struct stat st {}; ::stat(path.c_str(), &st) != 0)
        return failure(errno);
    // Before the open, which may already change the line's signals.
    PortLock lock;
    if (Status locked = lock.take(path); !locked)
        return locked;
    // Non-blocking so that a port whose carrier is down cannot hang the open;
    // it stays non-blocking, and every transfer waits in poll() instead.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    if (!isatty(fd)) {
        ::close(fd);
        return failure(ENOTTY);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return failure(err);
    }
    // An exclusive flag with the lock beside it free was left by a program
    // that died with the port open (a pseudo-terminal keeps it as long as
    // its emulator lives): no holder is there to be honoured.
    if (!configure(fd)) {
        const int err = errno;
        close(fd, false);
        return failure(err);
    }
    h = static_cast<Handle>(fd);
    std::lock_guard<std::mutex> g(locksMu);
    locks()[h] = std::move(lock);
    return {};
}

bool takeExclusive(Handle h)
{
    return ioctl(static_cast<int>(h), TIOCEXCL) == 0;
}

Status writeAll(Handle h, const u8 *buf, std::size_t len, int stallMs)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(h, buf + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failure(errno);
        pollfd p{static_cast<int>(h), POLLOUT, 0};
        const int r = poll(&p, 1, stallMs);
        if (r == 0)
            return failure(ETIMEDOUT);
        if (r < 0 && errno != EINTR)
            return failure(errno);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0)
            return failure(EIO);
    }
    return {};
}

Status readFor(Handle h, u8 *buf, std::size_t len, int delayMs, std::size_t &got)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
    got = 0;
    int failed = 0;
    while (got < len) {
        pollfd p{static_cast<int>(h), POLLIN, 0};
        const int r = poll(&p, 1, msLeft(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            failed = errno;
            break;
        }
        if (r == 0)
            break; // time is up
        if ((p.revents & POLLIN) == 0) {
            failed = (p.revents & POLLNVAL) != 0 ? EBADF : EIO; // hung up: nothing more will come
            break;
        }
        const ssize_t n = ::read(h, buf + got, len - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            failed = EIO;
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            failed = errno;
            break;
        }
    }
    // What came counts first; a failure shows when nothing did.
    return got > 0 || failed == 0 ? Status() : failure(failed);
}

void purgeInput(Handle h)
{
    tcflush(h, TCIFLUSH);
}

void purgeOutput(Handle h)
{
    tcflush(h, TCOFLUSH);
}

// Zero can mean an empty queue or a system that would not tell.
std::size_t outputQueued(Handle h)
{
    int queued = 0;
    return ioctl(h, TIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void close(Handle h, bool exclusive)
{
    if (h == invalidHandle)
        return;
    // The exclusive flag outlives our descriptor while another one is open
    // (the emulator's own); clear it so the port can be opened again, but
    // only when it was ours to clear.
    if (exclusive)
        (void)ioctl(h, TIOCNXCL);
    ::close(h);
    std::lock_guard<std::mutex> g(locksMu);
    locks().erase(h);
}

bool present(const char *name)
{
    std::string path;
    struct stat sb {};
    // Through a /dev/serial/by-id link to the node it names now.
    return devicePath(name, path) && stat(path.c_str(), &sb) == 0 && S_ISCHR(sb.st_mode);
}

bool hungUp(Handle h)
{
    pollfd p{static_cast<int>(h), 0, 0};
    // No events are asked for, yet poll reports hang-up, error and invalid descriptor regardless;
    // the zero timeout makes this a look without waiting.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

namespace {

class PollWatch : public HangUpWatch {
public:
    PollWatch(Handle h, std::function<void()> gone, int stopRead, int stopWrite)
        : stopRead(stopRead), stopWrite(stopWrite), worker([=, gone = std::move(gone)] { watch(h, gone); })
    {
    }
    ~PollWatch() override
    {
        const char stop = 0;
        while (::write(stopWrite, &stop, 1) < 0 && errno == EINTR) {
        }
        worker.join();
        ::close(stopRead);
        ::close(stopWrite);
    }

private:
    int stopRead, stopWrite;
    std::thread worker;

    void watch(Handle h, const std::function<void()> &gone) const
    {
        // No events asked of the port: a hang-up and an error are told anyway.
        pollfd p[2] = {{static_cast<int>(h), 0, 0}, {stopRead, POLLIN, 0}};
        for (;;) {
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents != 0)
                return;
            if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                gone();
                return;
            }
        }
    }
};

} // namespace

std::unique_ptr<HangUpWatch> watchHangUp(Handle h, std::function<void()> gone)
{
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0)
        return nullptr;
    return std::make_unique<PollWatch>(h, std::move(gone), stop[0], stop[1]);
}

} // namespace platform::serial
