#pragma once
/// Running generator emulators announce their port in a folder of the user's,
/// so that the port dialog can offer them by name.

#include <string>
#include <vector>

namespace platform {

struct EmulatorInfo {
    long pid = 0;
    std::string port;  ///< the pseudo-terminal to open
    char model = '2';  ///< the model digit it answers with
};

/// This process's id, as an announcement carries it.
long currentProcessId();

/// Announces `e` in `dir` (made, private to the user, if missing); written
/// whole or not at all. Returns the file's path, or "" when it cannot be written.
std::string announceEmulator(const std::string &dir, const EmulatorInfo &e);

/// The live emulators announced in `dir`, when that folder is the user's
/// alone: an announcement that is not the user's own regular file, whose
/// process has gone, whose port is no character device under /dev or whose
/// model is not 1 to 4 is skipped.
std::vector<EmulatorInfo> findEmulators(const std::string &dir);

} // namespace platform
