#pragma once
// Between Address and the system's own socket addresses, for the sockets of
// each system: included after the system's socket headers.

#include "platform/Sockets.h"

#include <cstring>

namespace platform::net::detail {

/// `a`:`port` as the system's address; its size in `size`.
inline sockaddr_storage systemAddress(const Address &a, std::uint16_t port, int &size)
{
    sockaddr_storage s{};
    if (a.v6) {
        auto *p = reinterpret_cast<sockaddr_in6 *>(&s);
        p->sin6_family = AF_INET6;
        p->sin6_port = htons(port);
        std::memcpy(&p->sin6_addr, a.bytes.data(), 16);
        size = static_cast<int>(sizeof *p);
    } else {
        auto *p = reinterpret_cast<sockaddr_in *>(&s);
        p->sin_family = AF_INET;
        p->sin_port = htons(port);
        std::memcpy(&p->sin_addr, a.bytes.data(), 4);
        size = static_cast<int>(sizeof *p);
    }
    return s;
}

/// The address of `s`, and its port.
inline Address addressOf(const sockaddr_storage &s, std::uint16_t &port)
{
    Address a;
    if (s.ss_family == AF_INET6) {
        const auto *p = reinterpret_cast<const sockaddr_in6 *>(&s);
        a.v6 = true;
        std::memcpy(a.bytes.data(), &p->sin6_addr, 16);
        port = ntohs(p->sin6_port);
    } else {
        const auto *p = reinterpret_cast<const sockaddr_in *>(&s);
        std::memcpy(a.bytes.data(), &p->sin_addr, 4);
        port = ntohs(p->sin_port);
    }
    return a;
}

inline bool parse(const std::string &text, Address &a)
{
    Address got;
    if (inet_pton(AF_INET, text.c_str(), got.bytes.data()) != 1) {
        got.v6 = true;
        if (inet_pton(AF_INET6, text.c_str(), got.bytes.data()) != 1)
            return false;
    }
    a = got;
    return true;
}

inline std::string text(const Address &a)
{
    char s[64] = "";
    inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), s, sizeof s);
    return s;
}

} // namespace platform::net::detail
