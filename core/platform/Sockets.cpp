// What the sockets of every system share.

#include "platform/Sockets.h"

namespace platform::net {

Address Address::ipv4(std::uint32_t a)
{
    Address r;
    // The highest byte goes first whatever the machine's byte order: 0x7F000001 gives 127, 0, 0,
    // 1.
    for (int i = 0; i < 4; ++i)
        r.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (24 - 8 * i));
    return r;
}

bool Address::loopback() const
{
    if (!v6)
        return bytes[0] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (bytes[i] != 0)
            return false;
    return bytes[15] == 1;
}

std::string endpointText(const Address &a, std::uint16_t port)
{
    const std::string host = addressText(a);
    return (a.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace platform::net
