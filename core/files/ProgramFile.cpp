/*
 * Turns the bytes of a program into checked UTF-8 text. readProgramFile() fetches the bytes and
 * words the read errors; programText() then checks the content, so a file and text from elsewhere
 * meet the same rules. UTF-16 is converted before the size and NUL checks, which therefore judge
 * the UTF-8 result. `text` changes only on success.
 */
#include "files/ProgramFile.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstdint>

namespace {

// Expects a code point up to 0x10FFFF, the most a surrogate pair can give.
void appendUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 after its byte order mark, little or big endian, as UTF-8; false
// for an odd byte or a surrogate without its pair.
bool utf16ToUtf8(const std::string &data, std::string &out)
{
    // The caller has already matched the two mark bytes, so data[0] exists, and an even length
    // lets unit() read i + 1 without a further check.
    if (data.size() % 2 != 0)
        return false;
    const bool little = data[0] == '\xFF';
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(data[i]), b = static_cast<unsigned char>(data[i + 1]);
        return little ? static_cast<std::uint32_t>(a | b << 8) : static_cast<std::uint32_t>(a << 8 | b);
    };
    out.clear();
    out.reserve(data.size());
    for (std::size_t i = 2; i < data.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 2 >= data.size())
                return false;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // which appendUtf8() writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, c);
    }
    return true;
}

} // namespace

bool readProgramFile(const std::string &path, std::string &text, std::string &error, bool *fromUtf16)
{
    std::string data;
    const platform::ReadResult r = platform::readRegularFile(path, maxProgramBytes, data);
    switch (r.status) {
    case platform::ReadStatus::ok:
        break;
    case platform::ReadStatus::openFailed:
    case platform::ReadStatus::notRegular:
        error = "cannot open " + path + ": " + r.reason;
        return false;
    case platform::ReadStatus::readFailed:
        error = "cannot read " + path + ": " + r.reason;
        return false;
    case platform::ReadStatus::tooLarge:
        error = path + " is larger than 16 MiB, the most a program may hold";
        return false;
    }
    return programText(data, path, text, error, fromUtf16);
}

bool programText(std::string &data, const std::string &name, std::string &text, std::string &error, bool *fromUtf16)
{
    if (fromUtf16 != nullptr)
        *fromUtf16 = false;
    // As some editors save "Unicode": every other byte is a NUL.
    if (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0) {
        std::string utf8;
        if (!utf16ToUtf8(data, utf8)) {
            error = name + " is broken UTF-16: save it again as UTF-8";
            return false;
        }
        data.swap(utf8);
        if (fromUtf16 != nullptr)
            *fromUtf16 = true;
    }
    // Needed even after the limit given to readRegularFile(): a two-byte unit from 0x800 up
    // becomes three bytes, so a UTF-16 file within the limit can outgrow it in conversion.
    if (data.size() > maxProgramBytes) {
        error = name + " is larger than 16 MiB, the most a program may hold";
        return false;
    }
    const std::size_t nul = data.find('\0');
    if (nul != std::string::npos) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + nul, '\n'));
        error = name + " holds a NUL byte on line " + std::to_string(line) + "; a program is plain text";
        return false;
    }
    // Swapped, not copied: `data` is left holding what `text` held before.
    text.swap(data);
    return true;
}
