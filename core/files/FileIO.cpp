/*
 * Lays out a one-record Palm OS database in memory and hands it to the platform layer for an
 * atomic write. buildPDB touches no file and takes the time as an argument, so equal arguments
 * give equal bytes; writePDB supplies the current time.
 */
#include "files/FileIO.h"

#include "platform/Files.h"

#include <algorithm>

namespace {

constexpr std::uint32_t palmEpochOffset = 2082844800u; // 1904-01-01 to 1970-01-01
constexpr std::size_t headerSize = 88;

// Most significant byte first, as the format wants: 0x8000 at 32 becomes 80 00. The caller must
// keep `at` + 1 inside `b`.
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

} // namespace

std::vector<std::uint8_t> FileIO::buildPDB(const std::string &fName, const std::string &prog, std::time_t now)
{
    // Zero-filled, so header fields not set below read 0 and the extra byte ends the text.
    std::vector<std::uint8_t> b(headerSize + prog.size() + 1, 0);
    // At most 31 bytes, so the 32-byte name field keeps a closing 0; "a.b.c" gives "a".
    const std::string name = fName.substr(0, fName.find('.')).substr(0, 31);
    std::copy(name.begin(), name.end(), b.begin());
    put16(b, 32, 0x8000); // attributes
    put16(b, 34, 2);      // version
    const std::uint32_t date = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) + palmEpochOffset);
    put32(b, 36, date); // creation
    put32(b, 40, date); // modification
    std::copy_n("ZeltZelt", 8, b.begin() + 60); // type and creator
    put16(b, 76, 1);                            // one record
    put32(b, 78, headerSize);                   // its data
    std::copy(prog.begin(), prog.end(), b.begin() + headerSize);
    return b;
}

bool FileIO::writePDB(const std::string &path, const std::string &fName, const std::string &prog,
                      std::string *reason)
{
    const std::vector<std::uint8_t> b = buildPDB(fName, prog, std::time(nullptr));
    const platform::Status written = platform::writeFileAtomically(path, std::string(b.begin(), b.end()));
    if (!written && reason != nullptr)
        *reason = written.text();
    return written.ok();
}
