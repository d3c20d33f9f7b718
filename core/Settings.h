#pragma once
/// Where the settings file lives, for the window and the runner alike.

#include <string>

/// Makes `dir` and the folders above it that are missing, for the user alone.
void makeDirectories(const std::string &dir);

/// The user's folder for Zelt's settings: $XDG_CONFIG_HOME/zelt, or
/// ~/.config/zelt when that is unset.
std::string userSettingsDir();

/// The folder the programs install to (the build's binary folder).
std::string installedBinDir();

/// The settings file of a program in `appDir`: "zelt.cfg" beside it when
/// that folder can be written and is not `installedDir`, else in
/// userSettingsDir(), whose folders `create` makes. An installed program
/// keeps its settings with the user even when run as root: a file beside
/// it would outlive the package.
std::string settingsFile(const std::string &appDir, bool create,
                         const std::string &installedDir = installedBinDir());
