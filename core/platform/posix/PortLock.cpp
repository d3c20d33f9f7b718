#include "platform/PortLock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::serial {

namespace {

// The lock files this process holds: a second open of one port in this
// process must be refused like another's.
std::mutex heldMu;
std::set<std::string> &heldHere()
{
    static std::set<std::string> files;
    return files;
}

// Where lock files are looked for, the system's folder first.
std::vector<std::string> lockFolders()
{
    std::vector<std::string> dirs{"/run/lock"};
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        dirs.emplace_back(runtime);
    return dirs;
}

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the device
// the path names now, so that a /dev/serial/by-id link and its node share one.
std::string lockName(const std::string &path)
{
    char real[PATH_MAX];
    std::string device = realpath(path.c_str(), real) != nullptr ? real : path;
    device = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device.substr(device.find_first_not_of('/'));
    for (char &c : device)
        if (c == '/')
            c = '_';
    return "LCK.." + device;
}

// The process id a lock file holds: ten ASCII digits and a newline, or the
// binary int of older programs. 0 when it holds neither.
long pidIn(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    char buf[32] = {};
    in.read(buf, sizeof buf - 1);
    const std::streamsize n = in.gcount();
    if (n == static_cast<std::streamsize>(sizeof(int))) {
        int pid = 0;
        std::memcpy(&pid, buf, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    char *end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return end != buf && pid > 0 && pid <= INT_MAX ? pid : 0;
}

// When process `pid` started, in seconds since 1970; -1 when the system does not say.
double startedAt(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The fields after the program's name, which may hold spaces and brackets.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    char state = 0;
    rest >> state;
    if (state == 'Z' || state == 'X')
        return 1e300; // a zombie holds nothing
    for (int i = 4; i < 22 && rest >> field; ++i) {
    }
    long long ticks = 0;
    if (!(rest >> ticks))
        return -1;
    std::ifstream procStat("/proc/stat");
    std::string key;
    long long boot = 0;
    while (procStat >> key)
        if (key == "btime" && procStat >> boot)
            return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return -1;
}

// The process that wrote `file` still runs: a process of that number that
// started after the file was written is another one (numbers come round
// again on a busy machine), and a zombie holds nothing.
bool holds(long pid, const std::string &file)
{
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    struct stat sb {};
    const double started = startedAt(pid);
    if (started < 0 || stat(file.c_str(), &sb) != 0)
        return true; // nothing to tell them apart by: honour it
    return started <= static_cast<double>(sb.st_mtime) + 1;
}

std::string programOf(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

PortLock::PortLock(PortLock &&other) noexcept : file(std::move(other.file))
{
    other.file.clear();
}

PortLock &PortLock::operator=(PortLock &&other) noexcept
{
    if (this != &other) {
        release();
        file = std::move(other.file);
        other.file.clear();
    }
    return *this;
}

bool PortLock::held() const
{
    return !file.empty();
}

Status PortLock::take(const std::string &path)
{
    release();
    const std::string name = lockName(path);
    std::string dir;
    for (const std::string &d : lockFolders())
        if (access(d.c_str(), W_OK | X_OK) == 0) {
            dir = d;
            break;
        }
    // Another folder may hold the lock of a program that could write there.
    for (const std::string &d : lockFolders()) {
        if (d == dir)
            continue;
        const std::string other = d + "/" + name;
        const long pid = pidIn(other);
        if (pid > 0 && pid != getpid() && holds(pid, other))
            return Status::failed(path + " is locked by " + holderText({pid, programOf(pid), other}), EBUSY);
    }
    if (dir.empty())
        return {}; // no folder takes a lock file: the port's own lock still guards it
    const std::string lock = dir + "/" + name;
    std::lock_guard<std::mutex> g(heldMu);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
            const bool wrote = ::write(fd, text, static_cast<std::size_t>(n)) == n;
            ::close(fd);
            if (!wrote) {
                unlink(lock.c_str());
                return {}; // a full folder: the port's own lock still guards it
            }
            file = lock;
            heldHere().insert(lock);
            return {};
        }
        if (errno != EEXIST)
            return {};
        const long pid = pidIn(lock);
        const bool mine = pid == getpid();
        if (pid > 0 && ((mine && heldHere().count(lock) != 0) || (!mine && holds(pid, lock))))
            return Status::failed(path + " is locked by " + holderText({pid, programOf(pid), lock}), EBUSY);
        // Left by a process that has gone, or unreadable: no holder to honour.
        if (unlink(lock.c_str()) != 0 && errno != ENOENT)
            return {}; // another user's stale lock in a sticky folder
    }
    return Status::failed(path + " is locked: its lock file " + lock + " came back at once", EBUSY);
}

void PortLock::release()
{
    if (file.empty())
        return;
    std::lock_guard<std::mutex> g(heldMu);
    // Only our own: a lock taken over from us (we were thought gone) stays.
    if (pidIn(file) == getpid())
        unlink(file.c_str());
    heldHere().erase(file);
    file.clear();
}

LockHolder lockHolder(const std::string &path)
{
    const std::string name = lockName(path);
    for (const std::string &d : lockFolders()) {
        const std::string lock = d + "/" + name;
        const long pid = pidIn(lock);
        if (pid > 0 && holds(pid, lock))
            return {pid, programOf(pid), lock};
    }
    return {};
}

} // namespace platform::serial
