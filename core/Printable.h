#pragma once
/// Texts from files and settings, shown on a terminal as they are written
/// there: control characters escaped, so that none can move the cursor,
/// change colours or hide a line.

#include <cstddef>
#include <string>

/// `text` with every control character (C0, DEL and the C1 range) and every
/// byte that is not part of valid UTF-8 written as \n, \t, \r or \xHH.
/// Backslashes stay as they are, as in a Windows path.
std::string printable(const std::string &text);

/// As printable(), line by line: the line breaks of `text` stay breaks.
std::string printableLines(const std::string &text);

/// The length of the whole, well-formed UTF-8 sequence that `s` begins with
/// (1 for ASCII), or 0: overlong forms, surrogates and code points past
/// U+10FFFF are not UTF-8.
std::size_t utf8Length(const unsigned char *s, std::size_t left);
/// `text` is UTF-8 throughout.
bool validUtf8(const std::string &text);
