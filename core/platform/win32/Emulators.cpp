#include "platform/Emulators.h"

#include <windows.h>

namespace platform {

// The command-line emulator needs a pseudo-terminal, which Windows lacks;
// on Windows the emulator is the one built into the link.

long currentProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

std::string announceEmulator(const std::string &, const EmulatorInfo &)
{
    return std::string();
}

std::vector<EmulatorInfo> findEmulators(const std::string &)
{
    return {};
}

} // namespace platform
