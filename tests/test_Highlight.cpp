// The kinds of text the editor colours, byte by byte.

#include "Highlight.h"

#include <gtest/gtest.h>

namespace {

std::string kinds(const std::string &line)
{
    std::string out;
    for (Token t : highlightLine(line))
        out += "pknclt"[static_cast<int>(t)];
    return out;
}

struct Line {
    const char *text;
    const char *kinds; // p plain (separators too), k keyword, n number, c comment, l label, t text
};

void PrintTo(const Line &l, std::ostream *os)
{
    *os << '"' << l.text << '"';
}

class Highlight : public ::testing::TestWithParam<Line> {};

TEST_P(Highlight, MarksEachByte)
{
    EXPECT_EQ(kinds(GetParam().text), GetParam().kinds) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, Highlight, ::testing::Values(
    Line{"dwell 2s", "kkkkkpnn"},
    Line{"440 880,1760", "nnnpnnnpnnnn"},
    Line{"DWELL 1.5m # slow", "kkkkkpnnnnpcccccc"},
    Line{"label top", "kkkkkplll"},
    Line{"goto top # again", "kkkkplllpccccccc"},
    Line{"wave a sine", "kkkkppppppp"},
    Line{"print Ready, 1000 # done", "kkkkktttttttttttttcccccc"},
    Line{"sweep -5 .5 +1", "kkkkkpnnpnnpnn"},
    Line{"end repeat", "kkkpkkkkkk"},
    Line{"#", "c"},
    Line{"", ""},
    Line{"f\xc3\xa9 100", "ppppnnn"})); // bytes of UTF-8, one kind each

} // namespace
