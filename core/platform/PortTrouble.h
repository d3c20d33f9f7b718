#pragma once
/// Why a serial port cannot be used, beyond the system's error: who owns
/// it, which service holds it, and the one command that mends it.

#include <cstdint>
#include <string>

namespace platform::serial {

/// Where the system shows its devices and processes; tests give their own.
struct SystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string udevRules = "/usr/lib/udev/rules.d";
};

/// The lines to show after the system's error when the port `name` did not
/// open with `code`: the cause that can be seen, and what to do about it.
/// "" when nothing more is known.
std::string openTrouble(const std::string &name, std::uint32_t code, const SystemRoots &roots = {});

} // namespace platform::serial
