/*
 * Drives Convert both ways from tables: text to double through str2dbl, and double to text through
 * dbl2str. Each row pairs an input with its exact outcome, and one test body per table applies the
 * same checks to its rows. Because str2dbl may cut the caller's text at the decimal point, it
 * works on a writable copy, and its rows also state what that buffer reads afterwards.
 */
#include "engine/Convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Str2DblCase {
    const char *text;
    bool ok;
    double value;        // when ok
    const char *textAfter; // what the caller's buffer reads afterwards
};

void PrintTo(const Str2DblCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}


class Str2Dbl : public ::testing::TestWithParam<Str2DblCase> {};

TEST_P(Str2Dbl, ConvertsOrRejectsLeavingTheTextAsTheLanguageShowsIt)
{
    const Str2DblCase &c = GetParam();
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.text);
    Convert conv;
    // A marker that no row converts to, so the rejected rows can show that the output was left
    // untouched.
    double d = -12345.0;
    EXPECT_EQ(conv.str2dbl(buf, &d), c.ok) << '"' << c.text << '"';
    if (c.ok) {
        EXPECT_DOUBLE_EQ(d, c.value) << '"' << c.text << '"';
    } else {
        EXPECT_EQ(d, -12345.0) << "value touched for \"" << c.text << '"';
    }
    EXPECT_STREQ(buf, c.textAfter);
}

// "12.5" leaves "12" because the point is overwritten by a terminator. "1.2.3" leaves "1" although
// it is rejected, so the cut comes before the fraction is checked. Nine fraction digits pass and
// ten fail.
INSTANTIATE_TEST_SUITE_P(Table, Str2Dbl, ::testing::Values(
    Str2DblCase{"180", true, 180.0, "180"},
    Str2DblCase{"0.001", true, 0.001, "0"},
    Str2DblCase{"12.5", true, 12.5, "12"},
    Str2DblCase{".5", true, 0.5, ""},
    Str2DblCase{"7.", true, 7.0, "7"},
    Str2DblCase{"0.05", true, 0.05, "0"},
    Str2DblCase{"0000000000000000001", true, 1.0, "0000000000000000001"},
    Str2DblCase{"4294967295", true, 4294967295.0, "4294967295"},
    Str2DblCase{"0.123456789", true, 0.123456789, "0"},
    Str2DblCase{"", false, 0, ""},
    Str2DblCase{".", false, 0, "."},
    Str2DblCase{"..", false, 0, ""},
    Str2DblCase{"1.2.3", false, 0, "1"},
    Str2DblCase{"1.x", false, 0, "1"},
    Str2DblCase{"-5", false, 0, "-5"},
    Str2DblCase{"+5", false, 0, "+5"},
    Str2DblCase{"1e3", false, 0, "1e3"},
    Str2DblCase{" 5", false, 0, " 5"},
    Str2DblCase{"12,5", false, 0, "12,5"},
    Str2DblCase{"5s", false, 0, "5s"},
    // Beyond 32 bits: rejected rather than wrapped.
    Str2DblCase{"4294967296", false, 0, "4294967296"},
    Str2DblCase{"99999999999999999999999", false, 0, "99999999999999999999999"},
    Str2DblCase{"0.1234567890", false, 0, "0"},
    Str2DblCase{"1.00000000000000000000001", false, 0, "1"}));

struct Dbl2StrCase {
    double value;
    int decPlaces;
    const char *text;
};

void PrintTo(const Dbl2StrCase &c, std::ostream *os)
{
    *os << c.value << " with " << c.decPlaces;
}


class Dbl2Str : public ::testing::TestWithParam<Dbl2StrCase> {};

TEST_P(Dbl2Str, RoundsHalfUpAtTheLastDecimal)
{
    const Dbl2StrCase &c = GetParam();
    char buf[32] = "garbage";
    Convert conv;
    EXPECT_TRUE(conv.dbl2str(c.value, buf, c.decPlaces, sizeof buf));
    EXPECT_STREQ(buf, c.text) << c.value;
}

// 99.96 at one place carries into a new digit and gives "100.0". Zero places still keep the point,
// and 1e300 is held at the largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(Table, Dbl2Str, ::testing::Values(
    Dbl2StrCase{0.0, 1, "0.0"},
    Dbl2StrCase{12.34, 1, "12.3"},
    Dbl2StrCase{99.96, 1, "100.0"},
    Dbl2StrCase{50.0, 1, "50.0"},
    Dbl2StrCase{127.0, 1, "127.0"},
    Dbl2StrCase{0.05, 1, "0.1"},
    Dbl2StrCase{3.14159, 3, "3.142"},
    Dbl2StrCase{5.0, 0, "5."},
    Dbl2StrCase{1e300, 1, "2147483647.0"}));

TEST(Dbl2Str, CutsTheTextToTheBuffer)
{
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    Convert conv;
    // A size of 5 leaves room for four characters and the terminator, so buf[5] must keep its 'Z'.
    conv.dbl2str(123.456, buf, 2, 5);
    EXPECT_STREQ(buf, "123.");
    EXPECT_EQ(buf[5], 'Z');
}

} // namespace
