// Any text as the settings file that the runner reads its port from.

#include "ConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string value;
    readConfigValue(in, "port", value);
    return 0;
}
