// Texts from files and settings, made safe for a terminal.

#include "Printable.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *in;
    const char *out;
};

class Printable : public ::testing::TestWithParam<Case> {};

TEST_P(Printable, EscapesWhatATerminalWouldObey)
{
    EXPECT_EQ(printable(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, Printable, ::testing::Values(
    Case{"/dev/ttyUSB0", "/dev/ttyUSB0"},
    Case{"/dev/x\n\x1b[2J", "/dev/x\\n\\x1B[2J"},
    Case{"tab\there\r", "tab\\there\\r"},
    Case{"back\\slash", "back\\\\slash"},
    Case{"del\x7f", "del\\x7F"},
    Case{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // UTF-8 stays as it is
    Case{"csi\xc2\x9b" "31m", "csi\\xC2\\x9B31m"},                // a C1 control in UTF-8
    Case{"latin1 \xe9", "latin1 \\xE9"},                         // not UTF-8
    Case{"cut \xe2\x82", "cut \\xE2\\x82"}));

} // namespace
