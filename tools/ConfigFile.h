#pragma once
// Reads one value from the top of a settings file written by the window
// (key=value lines, values optionally quoted, backslash escapes).

#include <istream>
#include <string>

/// The value of `key` before the first [group] of the settings file at
/// `path`. False when the file or the key is not there; false with the
/// reason in `error` when the file cannot be read (see readSettingsText).
bool readConfigValue(const std::string &path, const std::string &key, std::string &value, std::string &error);
/// The same, from a stream that holds a settings file's text.
bool readConfigValue(std::istream &in, const std::string &key, std::string &value);
