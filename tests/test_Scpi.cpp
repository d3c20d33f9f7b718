// SCPI's grammar as the instrument reads it: headers in either form, and
// messages cut from the bytes wherever the network cuts them.

#include "run/Scpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HeaderCase {
    const char *header;
    const char *pattern;
    bool matches;
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, MatchTheirShortOrLongFormInAnyCase)
{
    EXPECT_EQ(scpi::matches(GetParam().header, GetParam().pattern), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Table, Headers, ::testing::Values(
    HeaderCase{"PROG:DATA", "PROGram:DATA", true}, HeaderCase{"program:data", "PROGram:DATA", true},
    HeaderCase{"Prog:Data", "PROGram:DATA", true}, HeaderCase{"PROGR:DATA", "PROGram:DATA", false},
    HeaderCase{"PROG", "PROGram:DATA", false}, HeaderCase{"PROG:DATA:X", "PROGram:DATA", false},
    HeaderCase{"*idn", "*IDN", true}, HeaderCase{"syst:err", "SYSTem:ERRor", true},
    HeaderCase{"SYSTEM:ERROR", "SYSTem:ERRor", true}, HeaderCase{"", "RUN", false}));

std::vector<scpi::Message> read(const std::string &bytes, std::size_t cut)
{
    scpi::Reader r(1000);
    std::vector<scpi::Message> out;
    r.feed(bytes.data(), cut, out);
    r.feed(bytes.data() + cut, bytes.size() - cut, out);
    return out;
}

TEST(ScpiReader, GivesTheSameMessagesWhereverTheBytesAreCut)
{
    const std::string bytes = std::string("PROG:DATA #213dwell 1\n;1000;*IDN?\r\n") + "SYST:PORT \"a;b\";:stat:run?\n";
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<scpi::Message> m = read(bytes, cut);
        ASSERT_EQ(m.size(), 2u);
        ASSERT_EQ(m[0].units.size(), 2u);
        EXPECT_EQ(m[0].units[0].header, "PROG:DATA");
        EXPECT_TRUE(m[0].units[0].hasBlock);
        EXPECT_FALSE(m[0].units[0].extraAfterBlock);
        EXPECT_EQ(m[0].units[0].block, "dwell 1\n;1000"); // a block's newline and ';' are its own
        EXPECT_EQ(m[0].units[1].header, "*IDN");
        EXPECT_TRUE(m[0].units[1].query);
        ASSERT_EQ(m[1].units.size(), 2u);
        EXPECT_EQ(m[1].units[0].args, "\"a;b\""); // nor is a ';' in quotes a new unit
        EXPECT_EQ(m[1].units[1].header, "stat:run");
    }
}

TEST(ScpiReader, SaysWhatIsWrongWithTheBytesAndGoesOn)
{
    const struct {
        std::string bytes;
        int error;
        bool fatal;
    } cases[] = {
        {"*IDN\x01?\n", -101, false},
        {"RUN \xc3\xa9\n", -101, false},
        {std::string(70000, 'A') + "\n", -223, false},
        {"PROG:DATA #0x\n", -161, false},
        {"PROG:DATA #2x1\n", -161, false},
        {"PROG:DATA #42000\n", -223, true},
        // Blocks that each fit add up: the message as a whole is bounded.
        {"PROG:DATA #3600" + std::string(600, 'x') + ";PROG:DATA #3600" + std::string(600, 'x') + "\n", -223, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        const std::vector<scpi::Message> m = read(c.bytes + "*IDN?\n", 0);
        ASSERT_GE(m.size(), 1u);
        EXPECT_EQ(m[0].error, c.error);
        EXPECT_EQ(m[0].fatal, c.fatal);
        if (!c.fatal) { // the next message reads as ever
            ASSERT_EQ(m.size(), 2u);
            EXPECT_EQ(m[1].units.at(0).header, "*IDN");
        }
    }
}

TEST(ScpiText, BlocksAndStringsGoBothWays)
{
    EXPECT_EQ(scpi::block("abc"), "#13abc");
    EXPECT_EQ(scpi::block(std::string(1234, 'x')).substr(0, 6), "#41234");
    EXPECT_EQ(scpi::quoted("a\"b"), "\"a\"\"b\"");
    std::string s;
    EXPECT_TRUE(scpi::stringParameter("\"a\"\"b\"", s));
    EXPECT_EQ(s, "a\"b");
    EXPECT_TRUE(scpi::stringParameter("'/dev/ttyUSB0'", s));
    EXPECT_EQ(s, "/dev/ttyUSB0");
    EXPECT_TRUE(scpi::stringParameter("emulator", s));
    EXPECT_EQ(s, "emulator");
    for (const char *bad : {"", "\"open", "\"a\" b", "two words"})
        EXPECT_FALSE(scpi::stringParameter(bad, s)) << bad;
}

} // namespace
