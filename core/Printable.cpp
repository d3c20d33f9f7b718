/*
 * Checks UTF-8 and makes text fit to show on a terminal. utf8Length judges one sequence and the
 * rest builds on it: validUtf8 steps through the text by its results, and printable copies or
 * escapes by them. A result of 0 means a malformed sequence or no bytes left, so a caller must not
 * advance by it.
 */
#include "Printable.h"

#include <cstdio>

std::size_t utf8Length(const unsigned char *s, std::size_t left)
{
    if (left == 0)
        return 0;
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    // Continuation bytes 80 to BF, the always overlong C0 and C1, and F5 upwards cannot start a
    // sequence and give 0.
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || n > left)
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if (n == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0)))
        return 0; // overlong, or a surrogate
    if (n == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90)))
        return 0; // overlong, or past U+10FFFF
    return n;
}

bool validUtf8(const std::string &text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(s + i, text.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace {

// The length of the printable UTF-8 sequence at `s` that is not ASCII, or 0.
std::size_t printableLength(const unsigned char *s, std::size_t left)
{
    const std::size_t n = utf8Length(s, left);
    if (n < 2)
        return 0;
    // cp2 has a meaning only when n is 2. C2 85 gives 2 << 6 | 5, or 0x85, which is below 0xA0 and
    // refused.
    const unsigned cp2 = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    if (n == 2 && cp2 < 0xA0)
        return 0; // U+0080 to U+009F: C1 controls, which some terminals obey
    return n;
}

} // namespace

std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = s[i];
        // A backslash stays: a terminal obeys none, and paths have them.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = printableLength(s + i, text.size() - i)) {
                out.append(text, i, n);
                i += n;
                continue;
            }
        }
        char esc[8];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
        // Only one byte is consumed, so a stray byte does not swallow valid text after it; C2 85
        // comes out as \xC2\x85 in two turns.
        ++i;
    }
    return out;
}

std::string printableLines(const std::string &text)
{
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        // The piece excludes its newline, which printable() would escape. Text that ends in a
        // break yields one last, empty piece.
        out += printable(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos)
            return out;
        out += '\n';
        from = nl + 1;
    }
}
