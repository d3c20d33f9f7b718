#pragma once
/// Where the user's files for Zelt live, and where the program itself is.

#include <functional>
#include <string>

namespace platform {

/// Looks up an environment variable: null when it is not set.
using Environment = std::function<const char *(const char *)>;

/// The process's own environment.
Environment processEnvironment();

/// The user's folders for Zelt, each made only when something is written there.
struct UserFolders {
    std::string settings; ///< $XDG_CONFIG_HOME/zelt, or ~/.config/zelt
    std::string drafts;   ///< $XDG_STATE_HOME/zelt, or ~/.local/state/zelt
    std::string runtime;  ///< $XDG_RUNTIME_DIR/zelt, or /tmp/zelt-UID: running emulators

    /// The folders as `env` places them (tests give an environment of their own).
    static UserFolders from(const Environment &env = processEnvironment());
};

/// What separates a folder from a name in a path the user is shown.
extern const char pathSeparator;

/// The folder of the running program, without a trailing separator.
std::string executableDir();

/// The two paths name the same folder (device and inode, whatever the spelling).
bool sameFolder(const std::string &a, const std::string &b);

/// The user may make files in `dir`.
bool canWriteIn(const std::string &dir);

/// The folder an installed copy of the programs runs from: the build's
/// binary folder on POSIX systems; on Windows the running program's own
/// folder when the installer put it there, else "".
std::string installedBinDir();

} // namespace platform
