#pragma once
/// Where the settings file lives, for the window and the runner alike.

#include <cstddef>
#include <string>

/// The folder the programs install to (platform::installedBinDir).
std::string installedBinDir();

/// The settings file of a program in `appDir`: "zelt.cfg" beside it when
/// that folder can be written and is not `installedDir`, else in `userDir`
/// (the user's settings folder), whose folders `create` makes. An installed
/// program keeps its settings with the user even when run as root: a file
/// beside it would outlive the package.
std::string settingsFile(const std::string &appDir, const std::string &userDir, bool create,
                         const std::string &installedDir = installedBinDir());

/// The drafts folder of a program in `appDir`: "drafts" beside its settings
/// when they are beside it (a portable copy keeps its files together), else
/// `userDir` (the user's drafts folder).
std::string draftsFolder(const std::string &appDir, const std::string &userDir,
                         const std::string &installedDir = installedBinDir());

/// The most a settings file may hold: a few keys, nine recent files.
constexpr std::size_t maxSettingsBytes = 1u << 20;

/// The text of the settings file at `path`, "" when there is none. False,
/// with the reason in `why`, when it is not a regular file or is larger
/// than maxSettingsBytes: such a file is neither read nor written.
bool readSettingsText(const std::string &path, std::string &text, std::string &why);
