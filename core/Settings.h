#pragma once
/// Where the settings file lives, for the window and the runner alike.

#include <string>

/// The user's folder for Zelt's settings: $XDG_CONFIG_HOME/zelt, or
/// ~/.config/zelt when that is unset.
std::string userSettingsDir();

/// The settings file of a program in `appDir`: "zelt.cfg" beside it when
/// that folder can be written, else in userSettingsDir() (an installed
/// program's folder is read-only), whose folders `create` makes.
std::string settingsFile(const std::string &appDir, bool create);
