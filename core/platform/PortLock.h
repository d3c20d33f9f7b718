#pragma once
/// One holder per port across processes, taken before the port is opened:
/// on POSIX systems a lock file in the UUCP convention that other serial
/// programs keep too ("LCK..ttyUSB0" in /run/lock, or in the user's runtime
/// folder where /run/lock takes no file), on Windows a named object per
/// port. The port's own exclusive open stays beside it: Wine, for one,
/// lets two programs open one COM port.

#include "platform/Status.h"

#include <string>

namespace platform::serial {

/// Who holds the lock of a port.
struct LockHolder {
    long pid = 0;     ///< 0: nobody
    std::string name; ///< its program's name, "" when the system does not tell
    std::string file; ///< POSIX: the lock file
};

/// The lock of one port, held by this object until release() or its end.
class PortLock {
public:
    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(PortLock &&other) noexcept;
    PortLock &operator=(PortLock &&other) noexcept;
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    /// Takes the lock of the device `path` (as devicePath() gives it). A
    /// port locked by a live process fails with EBUSY (ERROR_ACCESS_DENIED
    /// on Windows, as its exclusive open says), the holder in its words; a
    /// lock left by a process that has gone is taken over. Where no lock
    /// can be made at all (no folder takes a file) it succeeds without one.
    Status take(const std::string &path);
    /// Lets the lock go, if this object holds one.
    void release();
    bool held() const;

private:
#ifdef _WIN32
    void *mutex = nullptr;
    void *holderMap = nullptr;
#else
    std::string file;
#endif
};

/// Who holds the lock of the device `path`, if anybody does.
LockHolder lockHolder(const std::string &path);

/// "zelt-run (process 1234)", or "process 1234" when the name is unknown.
inline std::string holderText(const LockHolder &h)
{
    const std::string process = "process " + std::to_string(h.pid);
    return h.name.empty() ? process : h.name + " (" + process + ")";
}

} // namespace platform::serial
