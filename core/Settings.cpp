/*
 * Picks the folder that holds zelt.cfg and reads the file's text, treating settings not yet saved
 * as empty text and success, not as an error.
 */
#include "Settings.h"

#include "platform/Files.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFolder(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    // Device and inode identify a folder however its path is spelled, so a symbolic link to the
    // installed folder still matches it. If either path cannot be examined, the two count as
    // different.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

std::string userSettingsDir()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/zelt";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/zelt";
}

std::string installedBinDir()
{
    return ZELT_INSTALL_BINDIR;
}

std::string settingsFile(const std::string &appDir, bool create, const std::string &installedDir)
{
    if (!appDir.empty() && access(appDir.c_str(), W_OK) == 0 && !sameFolder(appDir, installedDir))
        return appDir + "/zelt.cfg";
    const std::string dir = userSettingsDir();
    if (create)
        platform::makeDirectories(dir);
    return dir + "/zelt.cfg";
}

bool readSettingsText(const std::string &path, std::string &text, std::string &why)
{
    text.clear();
    // `text` is already empty here, so nothing from an earlier read is left in it.
    if (platform::modifiedNs(path) < 0)
        return true; // none yet
    const platform::ReadResult r = platform::readRegularFile(path, maxSettingsBytes, text);
    if (r.status == platform::ReadStatus::tooLarge)
        why = path + " is larger than 1 MiB";
    else if (!r)
        why = path + ": " + r.reason;
    return static_cast<bool>(r);
}
