/*
 * Copies the program's arguments byte for byte, with no conversion.
 */
#include "platform/Arguments.h"

namespace platform {

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace platform
