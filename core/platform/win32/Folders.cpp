#include "platform/Folders.h"

#include "Wide.h"

#include <map>
#include <mutex>

namespace platform {

const char pathSeparator = '\\';

Environment processEnvironment()
{
    // The variables as UTF-8, read wide: a profile path with letters outside
    // the ANSI code page would come back mangled from getenv(). Each value is
    // kept for the process's life, so the pointers stay good.
    return [](const char *name) -> const char * {
        static std::mutex mu;
        static std::map<std::string, std::string> kept;
        const std::wstring w = wide(name);
        const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
        if (n == 0)
            return nullptr;
        std::wstring value(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(w.c_str(), &value[0], n);
        value.resize(got < n ? got : 0);
        std::lock_guard<std::mutex> lock(mu);
        std::string &slot = kept[name];
        slot = utf8(value);
        return slot.c_str();
    };
}

UserFolders UserFolders::from(const Environment &env)
{
    auto under = [&](const char *name, const char *fallback, const char *rest) {
        const char *v = env(name);
        if (v != nullptr && *v != '\0')
            return std::string(v) + rest;
        const char *profile = env("USERPROFILE");
        return std::string(profile != nullptr ? profile : ".") + fallback + rest;
    };
    UserFolders f;
    f.settings = under("APPDATA", "\\AppData\\Roaming", "\\Zelt");
    f.drafts = under("LOCALAPPDATA", "\\AppData\\Local", "\\Zelt\\drafts");
    f.runtime = under("LOCALAPPDATA", "\\AppData\\Local", "\\Zelt\\run");
    return f;
}

std::string executableDir()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0)
            return ".";
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    const std::size_t cut = buf.find_last_of(L"\\/");
    return cut == std::wstring::npos ? "." : utf8(buf.substr(0, cut));
}

bool sameFolder(const std::string &a, const std::string &b)
{
    auto openFolder = [](const std::string &p) {
        return CreateFileW(wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    const HANDLE ha = openFolder(a);
    const HANDLE hb = openFolder(b);
    const bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && sameFile(ha, hb);
    if (ha != INVALID_HANDLE_VALUE)
        CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE)
        CloseHandle(hb);
    return same;
}

bool canWriteIn(const std::string &dir)
{
    // Access rights on Windows are lists, not bits: the one sure answer is
    // to make a file there, which goes again when it is closed.
    const std::wstring probe = wide(dir + "\\.zelt-write-test");
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS; // another copy's probe of the same moment
    CloseHandle(h);
    return true;
}

std::string installedBinDir()
{
    // The installer puts its uninstaller in the folder above the program's;
    // a copy unpacked from the zip has none, and keeps its settings beside it.
    const std::string exe = executableDir();
    const DWORD a = GetFileAttributesW(wide(exe + "\\..\\Uninstall.exe").c_str());
    return a != INVALID_FILE_ATTRIBUTES ? exe : std::string();
}

} // namespace platform
