#pragma once
/// The system's portmapper (rpcbind) on this machine, as an RPC server asks
/// it: to register its program's TCP port, to look one up, and to take its
/// registration back. Version 2 of the protocol, over TCP to 127.0.0.1:111.

#include <cstdint>
#include <string>

namespace portmap {

/// What the portmapper said, or why it said nothing.
struct Answer {
    bool reached = false; ///< a portmapper answered
    std::uint32_t value = 0; ///< its answer: 1 or 0 for a change, the port for a look-up (0: none)
    std::string why;      ///< when it was not reached
};

Answer set(std::uint32_t prog, std::uint32_t vers, std::uint16_t port);
Answer unset(std::uint32_t prog, std::uint32_t vers);
Answer getPort(std::uint32_t prog, std::uint32_t vers);

} // namespace portmap
