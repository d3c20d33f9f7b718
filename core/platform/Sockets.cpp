// What the sockets of every system share.

#include "platform/Sockets.h"

namespace platform::net {

std::string addressText(Address a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

} // namespace platform::net
