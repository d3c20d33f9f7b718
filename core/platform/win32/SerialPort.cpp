#include "platform/SerialPort.h"

#include "platform/PortLock.h"

#include "Wide.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform::serial {

namespace {

// The lock of each port this process has open, by its handle.
std::mutex locksMu;
std::map<Handle, PortLock> &locks()
{
    static std::map<Handle, PortLock> held;
    return held;
}

HANDLE handleOf(Handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

/// "COMn" for a COM port's name as Windows takes it: in any case, and with
/// the colon of the old DOS spelling ("com7", "COM7:"); "" for another name.
std::string comName(const char *name)
{
    if (_strnicmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9')
        return std::string();
    std::string digits;
    const char *p = name + 3;
    for (; *p >= '0' && *p <= '9'; ++p)
        digits += *p;
    if (*p == ':')
        ++p;
    if (*p != '\0' || digits.size() > 3) // COM1 to COM256 and a little beyond
        return std::string();
    return "COM" + digits;
}

bool isComName(const char *name)
{
    return !comName(name).empty();
}

/// Read time-outs for one read of at most `delayMs`, and write time-outs
/// that end a write the port stops taking. All read time-outs 0 would make
/// a read wait for ever, so a read of 0 ms returns what is there at once.
COMMTIMEOUTS timeoutsFor(int delayMs, int stallMs)
{
    COMMTIMEOUTS t{};
    if (delayMs > 0) {
        t.ReadIntervalTimeout = static_cast<DWORD>(delayMs);
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(delayMs);
    } else {
        t.ReadIntervalTimeout = MAXDWORD;
    }
    // About a byte's time at 19200 baud for each byte, and `stallMs` more.
    t.WriteTotalTimeoutMultiplier = 1;
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(stallMs);
    return t;
}

constexpr int defaultStallMs = 1000;

} // namespace

const int nameTooLong = ERROR_FILENAME_EXCED_RANGE;
const int deviceGone = ERROR_DEVICE_NOT_CONNECTED;

bool isGone(int code)
{
    return code == ERROR_DEVICE_NOT_CONNECTED;
}

std::string errorText(std::uint32_t code)
{
    return platform::systemMessage(code);
}

Status failure(int code)
{
    return Status::failed(errorText(static_cast<std::uint32_t>(code)), code);
}

bool lacksAccess(std::uint32_t)
{
    // ERROR_ACCESS_DENIED on a port means another program holds it; no
    // group membership grants a port on Windows.
    return false;
}

std::string accessAdvice(std::uint32_t)
{
    return ""; // a port's access is the driver's, not a group's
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
    if (name.rfind("\\\\.\\", 0) == 0)
        return true;
    // The list holds COM1 to COM9 as spelt here; anything else was typed.
    const std::string com = comName(name.c_str());
    return !com.empty() && (com.size() > 4 || com != name);
}

const char *typedNameExample()
{
    return "COM12";
}

bool devicePath(const char *name, std::string &path)
{
    if (name == nullptr)
        return false;
    if (std::strncmp(name, "\\\\.\\", 4) == 0) {
        path = name;
        return true;
    }
    if (isComName(name)) {
        path = "\\\\.\\" + comName(name); // the only spelling that reaches COM10 and above
        return true;
    }
    return false;
}

bool takeExclusive(Handle)
{
    return false; // share mode 0 made the open exclusive already
}

Status open(const char *name, Handle &handle, bool *exclusive)
{
    handle = invalidHandle;
    if (exclusive != nullptr)
        *exclusive = false; // share mode 0 makes every open exclusive
    std::string path;
    if (!devicePath(name, path))
        return failure(ERROR_FILE_NOT_FOUND);
    // Wine lets two programs open one COM port; the lock does not.
    PortLock lock;
    if (Status locked = lock.take(path); !locked)
        return locked;
    // The port's name is ASCII; CreateFileA as the port calls have it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failure(static_cast<int>(GetLastError()));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A device that has no line settings is no serial port (NUL, a disk).
    if (!GetCommState(h, &dcb)) {
        const int err = static_cast<int>(GetLastError());
        CloseHandle(h);
        return failure(err);
    }
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;         // 0x00 bytes are data: the Reset sequence is ten of them
    dcb.fAbortOnError = FALSE; // a line error must not stall every later transfer
    if (!SetCommState(h, &dcb)) {
        const int err = static_cast<int>(GetLastError());
        CloseHandle(h);
        return failure(err);
    }
    COMMTIMEOUTS t = timeoutsFor(0, defaultStallMs);
    (void)SetCommTimeouts(h, &t);
    handle = reinterpret_cast<Handle>(h);
    std::lock_guard<std::mutex> g(locksMu);
    locks()[handle] = std::move(lock);
    return {};
}

Status writeAll(Handle h, const u8 *buf, std::size_t len, int stallMs)
{
    // The port's write time-outs were set for defaultStallMs at the open and
    // at every read; only another limit costs a call here, off the usual path.
    if (stallMs != defaultStallMs) {
        COMMTIMEOUTS t{};
        if (GetCommTimeouts(handleOf(h), &t)) {
            t.WriteTotalTimeoutMultiplier = 1;
            t.WriteTotalTimeoutConstant = static_cast<DWORD>(stallMs);
            (void)SetCommTimeouts(handleOf(h), &t);
        }
    }
    std::size_t done = 0;
    while (done < len) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(len - done > 65536 ? 65536 : len - done);
        if (!WriteFile(handleOf(h), buf + done, chunk, &wrote, nullptr))
            return failure(static_cast<int>(GetLastError()));
        if (wrote == 0)
            return failure(ERROR_TIMEOUT); // the port took nothing within its time-out
        done += wrote;
    }
    return {};
}

Status readFor(Handle h, u8 *buf, std::size_t len, int delayMs, std::size_t &got)
{
    got = 0;
    COMMTIMEOUTS t = timeoutsFor(delayMs, defaultStallMs);
    if (!SetCommTimeouts(handleOf(h), &t))
        return failure(static_cast<int>(GetLastError()));
    // One blocking read: it returns when `len` bytes have come, when the
    // gap after a byte exceeds the delay, or when the delay has passed.
    DWORD came = 0;
    const DWORD want = static_cast<DWORD>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
    const bool read = ReadFile(handleOf(h), buf, want, &came, nullptr) != 0;
    got = came;
    if (!read && came == 0)
        return failure(static_cast<int>(GetLastError()));
    return {};
}

void purgeInput(Handle h)
{
    PurgeComm(handleOf(h), PURGE_RXABORT | PURGE_RXCLEAR);
}

void purgeOutput(Handle h)
{
    PurgeComm(handleOf(h), PURGE_TXABORT | PURGE_TXCLEAR);
}

std::size_t outputQueued(Handle h)
{
    // A blocking WriteFile returns once the driver has sent its bytes, so
    // this is mostly 0; a driver that buffers says so here.
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(handleOf(h), &errors, &stat) ? stat.cbOutQue : 0;
}

void close(Handle h, bool)
{
    if (h == invalidHandle)
        return;
    CloseHandle(handleOf(h));
    std::lock_guard<std::mutex> g(locksMu);
    locks().erase(h);
}

std::unique_ptr<HangUpWatch> watchHangUp(Handle, std::function<void()>)
{
    return nullptr; // a port is asked: hungUp()
}

bool present(const char *name)
{
    std::string path;
    if (!devicePath(name, path))
        return false;
    // Asking for no access at all: a port that is there opens, or is busy;
    // one whose adapter is out is not found.
    const HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(h);
    return true;
}

bool hungUp(Handle h)
{
    // A USB adapter that was pulled out fails every call on its handle.
    DWORD errors = 0;
    COMSTAT stat{};
    return !ClearCommError(handleOf(h), &errors, &stat);
}

} // namespace platform::serial
