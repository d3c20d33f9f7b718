// The kinds of text the editor colours, byte by byte.

#include "engine/Highlight.h"
#include "engine/Language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

namespace {

// The editor's tips and F1 come from the statement table: every keyword has
// a form that begins with it, and its place in the help book.
TEST(LanguageWords, EveryKeywordHasItsFormAndItsPlaceInTheHelpBook)
{
    std::ifstream in(std::string(ZELT_SOURCE_DIR) + "/help/language.html", std::ios::binary);
    const std::string book((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(book.empty());
    const std::vector<std::string> words = languageKeywords();
    EXPECT_EQ(words.size(), 24u);
    for (const std::string &k : words) {
        EXPECT_TRUE(isLanguageKeyword(k)) << k;
        EXPECT_EQ(statementForm(k).rfind(k, 0), 0u) << k << ": " << statementForm(k);
        EXPECT_NE(book.find("<a name=\"" + k + "\">"), std::string::npos) << k << " has no place in the help book";
    }
    EXPECT_EQ(statementForm("1000"), "");
}

struct HintCase {
    const char *line;
    const char *hint;
};

void PrintTo(const HintCase &c, std::ostream *os)
{
    *os << c.line;
}

class StatementHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(StatementHint, NamesTheUnknownWordAndANearKeyword)
{
    EXPECT_EQ(statementHint(GetParam().line), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatementHint,
    ::testing::Values(HintCase{"dwel 1", "unknown statement 'dwel'; did you mean 'dwell'?"},
                      HintCase{"  Sweap 100 200 10", "unknown statement 'sweap'; did you mean 'sweep'?"},
                      HintCase{"progam b", "unknown statement 'progam'; did you mean 'program'?"},
                      HintCase{"foo 3", "unknown statement 'foo'"}, // "goto" is two edits of three letters
                      HintCase{"dwell 1", ""}, HintCase{"1000 2000", ""}, HintCase{"# a comment", ""},
                      HintCase{"", ""}, HintCase{"   ", ""},
                      // Words as the engine splits them: a comma is a separator.
                      HintCase{"duty,500", ""}, HintCase{"dwell,5", ""},
                      // Anywhere on the line, past the operands of its statements.
                      HintCase{"1500 dwel 5", "unknown statement 'dwel'; did you mean 'dwell'?"},
                      HintCase{"wave a sine 1000 swep 1 2 3", "unknown statement 'swep'; did you mean 'sweep'?"},
                      HintCase{"1500 1khz", "'1khz' is no frequency: frequencies are numbers of hertz, as 1000 or 2.5"},
                      HintCase{"label strat, goto strat", ""}, HintCase{"print helo wrold", ""},
                      HintCase{"repeat 3 1000 end repeat", ""}),
    [](const ::testing::TestParamInfo<HintCase> &i) { return std::to_string(i.index); });

} // namespace
