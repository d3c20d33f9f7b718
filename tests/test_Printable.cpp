// Texts from files and settings, made safe for a terminal.

#include "Printable.h"

#include <gtest/gtest.h>

namespace {

// Checks two functions on text bytes, each with its own table and a single comparison per row. The
// first table gives the exact output of printable(), which writes control characters and malformed
// bytes as visible escapes and leaves other text alone. The second says whether validUtf8()
// accepts a byte sequence, including control characters that printable() would escape.
struct Case {
    const char *in;
    const char *out;
};

class Printable : public ::testing::TestWithParam<Case> {};

TEST_P(Printable, EscapesWhatATerminalWouldObey)
{
    EXPECT_EQ(printable(GetParam().in), GetParam().out);
}

// Newline, tab and return get short escapes, other bytes \x and two capital hex digits, one escape
// per byte. A backslash is not doubled, so the result cannot be turned back: a real newline and a
// typed \n look alike. The "csi" literal is split because \x9b would otherwise swallow the digits
// 31.
INSTANTIATE_TEST_SUITE_P(Table, Printable, ::testing::Values(
    Case{"/dev/ttyUSB0", "/dev/ttyUSB0"},
    Case{"/dev/x\n\x1b[2J", "/dev/x\\n\\x1B[2J"},
    Case{"tab\there\r", "tab\\there\\r"},
    Case{"C:\\nope.frq", "C:\\nope.frq"},                          // a path's own separators
    Case{"del\x7f", "del\\x7F"},
    Case{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // UTF-8 stays as it is
    Case{"csi\xc2\x9b" "31m", "csi\\xC2\\x9B31m"},                // a C1 control in UTF-8
    Case{"latin1 \xe9", "latin1 \\xE9"},                         // not UTF-8
    Case{"cut \xe2\x82", "cut \\xE2\\x82"}));

} // namespace

namespace {

struct Utf8Case {
    const char *name;
    std::string bytes;
    bool valid;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsTheStandardsWellFormedUtf8)
{
    EXPECT_EQ(validUtf8(GetParam().bytes), GetParam().valid);
}

// The refused rows sit at the edges of the encoding: C0 AF is a slash spread over two bytes, ED A0
// 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, one past the last
// code point.
INSTANTIATE_TEST_SUITE_P(Table, Utf8,
                         ::testing::Values(Utf8Case{"Ascii", "dwell 1\n1000", true},
                                           Utf8Case{"TwoBytes", "caf\xC3\xA9", true},
                                           Utf8Case{"FourBytes", "\xF0\x9F\x8E\xB5", true},
                                           Utf8Case{"C1Control", "\xC2\x85", true},
                                           Utf8Case{"Overlong", "\xC0\xAF", false},
                                           Utf8Case{"OverlongThree", "\xE0\x80\xAF", false},
                                           Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                                           Utf8Case{"PastTheLast", "\xF4\x90\x80\x80", false},
                                           Utf8Case{"CutShort", "ab\xE2\x82", false},
                                           Utf8Case{"Latin1", "caf\xE9", false}),
                         [](const ::testing::TestParamInfo<Utf8Case> &i) { return std::string(i.param.name); });

} // namespace
