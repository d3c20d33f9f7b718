/*
 * Decides whether settings and drafts live beside the program or in the user's folders, and reads
 * the settings text. settingsFile and draftsFolder both ask portable(), so they must be given the
 * same folders to agree on the place.
 */
#include "files/Settings.h"

#include "platform/Files.h"
#include "platform/Folders.h"

std::string installedBinDir()
{
    return platform::installedBinDir();
}

namespace {

bool portable(const std::string &appDir, const std::string &installedDir)
{
    return !appDir.empty() && platform::canWriteIn(appDir) && !platform::sameFolder(appDir, installedDir);
}

} // namespace

std::string settingsFile(const std::string &appDir, const std::string &userDir, bool create,
                         const std::string &installedDir)
{
    if (portable(appDir, installedDir))
        return appDir + platform::pathSeparator + "zelt.cfg";
    // Nothing here reports a folder that could not be made: the path is returned all the same.
    if (create)
        platform::makeDirectories(userDir);
    return userDir + platform::pathSeparator + "zelt.cfg";
}

std::string draftsFolder(const std::string &appDir, const std::string &userDir, const std::string &installedDir)
{
    return portable(appDir, installedDir) ? appDir + platform::pathSeparator + "drafts" : userDir;
}

bool readSettingsText(const std::string &path, std::string &text, std::string &why)
{
    // Cleared first, so that a missing file yields "" and not the caller's earlier text; `why` is
    // set only on failure.
    text.clear();
    if (platform::modifiedNs(path) < 0)
        return true; // none yet
    const platform::ReadResult r = platform::readRegularFile(path, maxSettingsBytes, text);
    if (r.status == platform::ReadStatus::tooLarge)
        why = path + " is larger than 1 MiB";
    else if (!r)
        why = path + ": " + r.reason;
    return static_cast<bool>(r);
}
