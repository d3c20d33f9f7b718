#include "platform/Files.h"

#include "Wide.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

namespace platform {

namespace {

std::string lastError()
{
    return systemMessage(GetLastError());
}

/// The failure the system's last error tells, with its code.
Status lastErrorStatus()
{
    const DWORD code = GetLastError();
    return Status::failed(systemMessage(code), static_cast<int>(code));
}

struct FileHandle {
    HANDLE h;
    explicit FileHandle(HANDLE handle) : h(handle) {}
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
};

/// The folder part of `path`, "." when it has none.
std::string folderOf(const std::string &path)
{
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string randomSuffix()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 12; ++i)
        s += digits[rd() % 36];
    return s;
}

/// A name that Windows takes as a device wherever it stands, in any case and
/// with any extension ("CON", "nul.frq", "C:\\x\\com1.txt"): opening one can
/// wait on the console or a port.
bool deviceName(const std::string &path)
{
    const std::size_t cut = path.find_last_of("/\\:");
    std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (char &c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
        return true;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

} // namespace

ReadResult readRegularFile(const std::string &path, std::size_t maxBytes, std::string &data)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is
    // told apart from a missing file; named pipes and devices open without
    // waiting and are refused by their type. A device's reserved name is
    // refused before it is opened.
    if (deviceName(path))
        return {ReadStatus::notRegular, notRegularText};
    FileHandle f(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f)
        return {ReadStatus::openFailed, lastError()};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(f.h) != FILE_TYPE_DISK)
        return {ReadStatus::notRegular, notRegularText};
    if (!GetFileInformationByHandle(f.h, &info))
        return {ReadStatus::openFailed, lastError()};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {ReadStatus::openFailed, systemMessage(ERROR_DIRECTORY)};
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes)
        return {ReadStatus::tooLarge, ""};
    std::string got;
    got.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr))
            return {ReadStatus::readFailed, lastError()};
        if (n == 0)
            break;
        // The file may grow while it is read: the limit holds for what is read.
        if (got.size() + n > maxBytes)
            return {ReadStatus::tooLarge, ""};
        got.append(buf, n);
    }
    data.swap(got);
    return {};
}

namespace {

/// The file that `path` names once links are followed, as the system names
/// it; `path` itself when nothing is there yet.
std::wstring finalPath(const std::wstring &path)
{
    FileHandle f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f)
        return path;
    wchar_t buf[32768];
    const DWORD n = GetFinalPathNameByHandleW(f.h, buf, sizeof buf / sizeof buf[0], FILE_NAME_NORMALIZED);
    return n > 0 && n < sizeof buf / sizeof buf[0] ? std::wstring(buf, n) : path;
}

std::string folderOfWide(const std::wstring &path)
{
    return folderOf(utf8(path));
}

} // namespace

Status writeFileAtomically(const std::string &path, const std::string &data, unsigned, bool throughLinks)
{
    // Through a link to its file, which is replaced in its own folder.
    const std::wstring target = throughLinks ? finalPath(wide(path)) : wide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Status::failed(systemMessage(ERROR_DIRECTORY), ERROR_DIRECTORY);
    {
        // Only a file on a disk is replaced: a device such as COM1 or NUL is not.
        FileHandle f(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        if (f && GetFileType(f.h) != FILE_TYPE_DISK)
            return Status::failed(notRegularText);
    }
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A new name of our own beside the file (CREATE_NEW never opens what is there).
    for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = wide(folderOfWide(target) + "\\.zelt-" + randomSuffix() + ".tmp");
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorStatus();
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(data.size() - done > (1u << 20) ? (1u << 20) : data.size() - done);
        ok = WriteFile(h, data.data() + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    ok = ok && FlushFileBuffers(h);
    Status status = ok ? Status() : lastErrorStatus();
    CloseHandle(h);
    // A read-only file is replaced only when the caller has asked the user
    // (mayWrite); it stays read-only.
    const bool readOnly = existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (ok && readOnly)
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        status = lastErrorStatus();
        ok = false;
    }
    if (readOnly)
        SetFileAttributesW(target.c_str(), attributes);
    if (!ok)
        DeleteFileW(temp.c_str());
    return status;
}

bool mayWrite(const std::string &path)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) == 0;
}

Status writeAll(int fd, const char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const unsigned chunk = static_cast<unsigned>(size - done > (1u << 20) ? (1u << 20) : size - done);
        const int n = _write(fd, data + done, chunk);
        // The C runtime keeps the system's code of its failure in _doserrno.
        if (n < 0)
            return _doserrno != 0 ? Status::failed(systemMessage(static_cast<DWORD>(_doserrno)), static_cast<int>(_doserrno))
                                  : Status::failed(std::strerror(errno));
        if (n == 0)
            return Status::failed(std::strerror(EIO));
        done += static_cast<std::size_t>(n);
    }
    return Status();
}

bool readerGone(const Status &s)
{
    return s.code() == ERROR_BROKEN_PIPE || s.code() == ERROR_NO_DATA;
}

Status openForWriting(const std::string &path, int &fd)
{
    fd = -1;
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorStatus();
    // A device (a COM port, NUL, the console) is never a log.
    if (GetFileType(h) == FILE_TYPE_CHAR) {
        CloseHandle(h);
        return Status::failed(deviceText);
    }
    // Binary: the log holds the same bytes as on every other system.
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (opened < 0) {
        const Status failed = Status::failed(std::strerror(errno));
        CloseHandle(h);
        return failed;
    }
    fd = opened;
    return Status();
}

Status truncateOpened(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(h) != FILE_TYPE_DISK)
        return Status();
    LARGE_INTEGER zero{};
    if (SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h))
        return Status();
    // The system says why in its own last error, not in errno.
    return lastErrorStatus();
}

bool openedIs(int fd, const std::string &path)
{
    FileHandle other(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return other && sameFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), other.h);
}

bool closeFile(int fd)
{
    return _close(fd) == 0;
}

Status privateFolder(const std::string &dir)
{
    // The user's own folders under the profile carry the user's access
    // rights already; what matters here is that it is a real folder.
    makeDirectories(dir);
    const DWORD a = GetFileAttributesW(wide(dir).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return Status::failed(dir + ": " + systemMessage(code), static_cast<int>(code));
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Status::failed(dir + " is not a folder");
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Status::failed(dir + " is a link: a folder of the user's own is expected");
    return Status();
}

void makeDirectories(const std::string &dir)
{
    if (dir.empty())
        return;
    const DWORD a = GetFileAttributesW(wide(dir).c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        return;
    const std::string parent = folderOf(dir);
    // Stop at a drive's root ("C:") or the path's own start.
    if (parent != dir && parent != "." && !(parent.size() == 2 && parent[1] == ':'))
        makeDirectories(parent);
    CreateDirectoryW(wide(dir).c_str(), nullptr);
}

std::int64_t modifiedNs(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &d))
        return -1;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                d.ftLastWriteTime.dwLowDateTime;
    // 100 ns ticks since 1601: counted from 1970 as on POSIX, so that the
    // nanoseconds fit in 64 bits (ticks * 100 overflows after 1893).
    constexpr std::uint64_t ticksTo1970 = 116444736000000000ULL;
    if (ticks < ticksTo1970)
        return 0;
    return static_cast<std::int64_t>(ticks - ticksTo1970) * 100;
}

Status makeSymlink(const std::string &, const std::string &)
{
    // Only the command-line emulator links its port, on POSIX systems.
    return Status::failed(std::strerror(ENOSYS));
}

Status removeFile(const std::string &path)
{
    // The wide call: the C library would read the UTF-8 name in the ANSI code page.
    if (DeleteFileW(wide(path).c_str()) != 0)
        return Status();
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return Status();
    return Status::failed(systemMessage(code), static_cast<int>(code));
}

std::string symlinkTarget(const std::string &)
{
    return std::string();
}

bool isTerminal(int fd)
{
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool terminalTakesControls(int fd)
{
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string errorText(int code)
{
    return std::strerror(code);
}

} // namespace platform
