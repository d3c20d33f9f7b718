#include "platform/PortLock.h"

#include "Wide.h"

#include <cwctype>
#include <string>

namespace platform::serial {

namespace {

// The holder's record: its process id and program name, for the refusals
// of the others. A fixed size, so a reader never reads past it.
struct HolderRecord {
    DWORD pid;
    wchar_t program[MAX_PATH];
};

// "Local\Zelt port COM3" for \\.\COM3 or COM3: one name per port and session.
std::wstring objectName(const std::string &path, const wchar_t *what)
{
    std::wstring port = wide(path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path);
    for (wchar_t &c : port)
        c = c == L'\\' ? L'_' : static_cast<wchar_t>(std::towupper(c));
    return std::wstring(L"Local\\Zelt ") + what + L" " + port;
}

} // namespace

PortLock::PortLock(PortLock &&other) noexcept : mutex(other.mutex), holderMap(other.holderMap)
{
    other.mutex = other.holderMap = nullptr;
}

PortLock &PortLock::operator=(PortLock &&other) noexcept
{
    if (this != &other) {
        release();
        mutex = other.mutex;
        holderMap = other.holderMap;
        other.mutex = other.holderMap = nullptr;
    }
    return *this;
}

bool PortLock::held() const
{
    return mutex != nullptr;
}

Status PortLock::take(const std::string &path)
{
    release();
    // The object's being there is the lock, not its ownership, which would
    // tie it to one thread: it goes with the last handle, so a process that
    // dies lets it go too.
    HANDLE m = CreateMutexW(nullptr, FALSE, objectName(path, L"port").c_str());
    if (m == nullptr)
        return {}; // no lock can be made: the port's own exclusive open still guards it
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        const LockHolder h = lockHolder(path);
        return Status::failed(path + " is in use by " + (h.pid != 0 ? holderText(h) : std::string("another run")),
                              ERROR_ACCESS_DENIED);
    }
    mutex = m;
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HolderRecord),
                                    objectName(path, L"holder").c_str());
    if (map != nullptr) {
        auto *rec = static_cast<HolderRecord *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(HolderRecord)));
        if (rec != nullptr) {
            rec->pid = GetCurrentProcessId();
            wchar_t exe[MAX_PATH] = {};
            const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
            const std::wstring full(exe, n < MAX_PATH ? n : 0);
            const std::wstring base = full.substr(full.find_last_of(L"\\/") + 1);
            lstrcpynW(rec->program, base.c_str(), MAX_PATH);
            UnmapViewOfFile(rec);
        }
        holderMap = map;
    }
    return {};
}

void PortLock::release()
{
    if (holderMap != nullptr)
        CloseHandle(holderMap);
    if (mutex != nullptr)
        CloseHandle(mutex);
    mutex = holderMap = nullptr;
}

LockHolder lockHolder(const std::string &path)
{
    LockHolder h;
    HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, objectName(path, L"holder").c_str());
    if (map == nullptr)
        return h;
    const auto *rec = static_cast<const HolderRecord *>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(HolderRecord)));
    if (rec != nullptr) {
        h.pid = static_cast<long>(rec->pid);
        h.name = utf8(std::wstring(rec->program, wcsnlen(rec->program, MAX_PATH)));
        UnmapViewOfFile(rec);
    }
    CloseHandle(map);
    return h;
}

} // namespace platform::serial
