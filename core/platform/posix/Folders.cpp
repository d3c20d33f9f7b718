/*
 * Builds the current user's folder paths from an environment lookup that the caller supplies, so
 * the same rules work on the real environment or a substitute, and answers small questions about
 * folders. The paths are only put together here: no folder is created or checked while that
 * happens.
 */
#include "platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char pathSeparator = '/';

Environment processEnvironment()
{
    return [](const char *name) -> const char * { return std::getenv(name); };
}

UserFolders UserFolders::from(const Environment &env)
{
    // An XDG folder counts only as an absolute path (relative ones are to be
    // ignored); else the folder below the home.
    auto xdg = [&](const char *name, const char *underHome) {
        const char *v = env(name);
        if (v != nullptr && *v == '/')
            return std::string(v) + "/zelt";
        const char *home = env("HOME");
        return std::string(home != nullptr ? home : "") + underHome;
    };
    UserFolders f;
    f.settings = xdg("XDG_CONFIG_HOME", "/.config/zelt");
    f.drafts = xdg("XDG_STATE_HOME", "/.local/state/zelt");
    const char *runtime = env("XDG_RUNTIME_DIR");
    // The fallback carries the real user id, so user 1000 gets /tmp/zelt-1000 and two users do not
    // share a path.
    f.runtime = runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/zelt"
                                                      : "/tmp/zelt-" + std::to_string(getuid());
    return f;
}

bool sameFolder(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    // Device and inode together identify a folder, so a link or another spelling compares equal; a
    // path that stat cannot reach equals nothing, itself included.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool canWriteIn(const std::string &dir)
{
    return access(dir.c_str(), W_OK) == 0;
}

std::string installedBinDir()
{
    return ZELT_INSTALL_BINDIR;
}

} // namespace platform
