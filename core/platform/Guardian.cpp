/*
 * Turns a guardian's orders into one self-delimiting byte message and rebuilds them from a pipe
 * that may deliver it in pieces. The reader gathers bytes until the length worked out from the
 * message's own counts is there, decodes exactly that much, and takes what follows as the rested
 * signal. Encoder, decoder and length calculation share one layout, so they must change together.
 */
#include "platform/Guardian.h"

#include <algorithm>

namespace platform {

namespace {
const char magic[] = "ZG1";
constexpr std::size_t magicLen = 3;
} // namespace

std::string encodeOrders(const GuardOrders &o)
{
    // magic, flags, count and resting bytes, name length (2 bytes) and
    // name, parent handle (8 bytes); little-endian.
    std::string m(magic, magicLen);
    m += static_cast<char>(o.exclusive ? 1 : 0);
    // The count travels in one byte, so a longer list is cut to 255 and the count still matches
    // the bytes sent.
    const std::size_t n = std::min<std::size_t>(o.resting.size(), 255);
    m += static_cast<char>(n);
    m.append(o.resting.begin(), o.resting.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t len = std::min<std::size_t>(o.port.size(), 0xFFFF);
    m += static_cast<char>(len & 0xFF);
    m += static_cast<char>(len >> 8);
    m.append(o.port, 0, len);
    for (int i = 0; i < 8; ++i)
        m += static_cast<char>((o.parent >> (8 * i)) & 0xFF);
    return m;
}

bool decodeOrders(const std::string &bytes, GuardOrders &o)
{
    std::size_t at = 0;
    // The subtraction cannot wrap: `at` moves only over bytes that an earlier check found present.
    auto take = [&](std::size_t n) { return bytes.size() - at >= n; };
    auto byte = [&]() { return static_cast<unsigned char>(bytes[at++]); };
    if (!take(magicLen + 2) || bytes.compare(0, magicLen, magic) != 0)
        return false;
    at = magicLen;
    const unsigned flags = byte();
    if (flags > 1)
        return false;
    const std::size_t n = byte();
    if (!take(n + 2))
        return false;
    GuardOrders got;
    got.exclusive = flags == 1;
    got.resting.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    const std::size_t len = byte() | static_cast<std::size_t>(byte()) << 8;
    if (!take(len + 8))
        return false;
    got.port = bytes.substr(at, len);
    at += len;
    for (int i = 0; i < 8; ++i)
        got.parent |= static_cast<std::uint64_t>(byte()) << (8 * i);
    if (at != bytes.size())
        return false;
    // Assigned only after every check, so a refused message leaves `o` untouched.
    o = std::move(got);
    return true;
}

/// The length of the message that `bytes` begins with, once it is all
/// there; 0 while it is not.
std::size_t ordersLength(const std::string &bytes)
{
    if (bytes.size() < magicLen + 2)
        return 0;
    const std::size_t n = static_cast<unsigned char>(bytes[magicLen + 1]);
    const std::size_t nameAt = magicLen + 2 + n;
    if (bytes.size() < nameAt + 2)
        return 0;
    const std::size_t len = static_cast<unsigned char>(bytes[nameAt]) |
                            static_cast<std::size_t>(static_cast<unsigned char>(bytes[nameAt + 1])) << 8;
    // With 2 resting bytes and the port "COM3", `nameAt` is 7 and the total 7 + 2 + 4 + 8 = 21.
    const std::size_t total = nameAt + 2 + len + 8;
    return bytes.size() >= total ? total : 0;
}

OrdersReader::Heard OrdersReader::take(const char *bytes, std::size_t n)
{
    pending.append(bytes, n);
    if (!haveOrders) {
        const std::size_t len = ordersLength(pending);
        if (len == 0)
            return Heard::more;
        // Only the message itself is passed on, as decoding refuses trailing bytes and the rested
        // byte may come in the same read.
        haveOrders = decodeOrders(pending.substr(0, len), got);
        if (!haveOrders)
            return Heard::wrong;
        pending.erase(0, len);
    }
    if (pending.empty())
        return Heard::more;
    // This byte stays in `pending`, so later calls give the same answer.
    return pending[0] == restedByte ? Heard::rested : Heard::wrong;
}

} // namespace platform
