// The whole language end to end: a program goes in, the exact bytes on the
// emulator and the messages come out. Model 2 with a 50 MHz channel A clock
// and an 800 kHz channel B clock, as the emulator answers by default.

#include "EngineFixture.h"
#include "Expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Channel A and B frequency commands, worked out by hand for these clocks.
const std::map<std::string, std::string> word = {
    {"A0", "4E 00 00 00"},     {"A10", "4E 00 00 6B"},    {"A20", "4E 00 00 D7"},    {"A30", "4E 00 01 42"},
    {"A40", "4E 00 01 AD"},    {"A50", "4E 00 02 19"},    {"A60", "4E 00 02 84"},    {"A70", "4E 00 02 F0"},
    {"A80", "4E 00 03 5B"},    {"A90", "4E 00 03 C6"},    {"A100", "4E 00 04 32"},   {"A102", "4E 00 04 47"},
    {"A104", "4E 00 04 5D"},   {"A110", "4E 00 04 9D"},   {"A120", "4E 00 05 08"},   {"A130", "4E 00 05 74"},
    {"A140", "4E 00 05 DF"},   {"A150", "4E 00 06 4B"},   {"A160", "4E 00 06 B6"},   {"A170", "4E 00 07 21"},
    {"A180", "4E 00 07 8D"},   {"A190", "4E 00 07 F8"},   {"A200", "4E 00 08 63"},   {"A300", "4E 00 0C 95"},
    {"A400", "4E 00 10 C7"},   {"A500", "4E 00 14 F9"},   {"A990", "4E 00 29 86"},   {"A995", "4E 00 29 BC"},
    {"A1000", "4E 00 29 F1"},  {"A1005", "4E 00 2A 27"},  {"A1010", "4E 00 2A 5D"},  {"A1500", "4E 00 3E EA"},
    {"A2000", "4E 00 53 E3"},  {"A24000", "4E 03 EE A2"}, {"A30000", "4E 04 EA 4B"}, {"B100", "6E 00 08 31"},
    {"B1000", "6E 00 51 EC"},  {"B2100", "6E 00 AC 08"},  {"B48100", "6E 0F 64 5A"}, {"B50000", "6E 10 00 00"}};

// "A1000 A2000 63 80" with the words spelled out.
std::string bytes(const std::string &words)
{
    std::istringstream in(words);
    std::string item, out;
    while (in >> item) {
        auto w = word.find(item);
        out += (out.empty() ? "" : " ") + (w != word.end() ? w->second : item);
    }
    return out;
}

std::string times(const std::string &words, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += words + " ";
    return out;
}

struct LangCase {
    const char *name;
    std::string program;
    std::string wire; // between the start and the rest sequence
    std::int64_t stopAtMs = 0;
};

void PrintTo(const LangCase &c, std::ostream *os)
{
    *os << c.name;
}

class Language : public EngineTest, public ::testing::WithParamInterface<LangCase> {};

TEST_P(Language, PlaysTheseBytes)
{
    FGen &f = prepare(GetParam().program, &clock);
    if (GetParam().stopAtMs != 0)
        clock.at(GetParam().stopAtMs, [&] { f.done = true; });
    runPrepared();
    EXPECT_EQ(programBytes(), bytes(GetParam().wire));
    EXPECT_EQ(rec.label(DisplayTarget::ErrorArea), " ");
}

INSTANTIATE_TEST_SUITE_P(Flow, Language, ::testing::Values(
    LangCase{"NestedLoops", "dwell 1\nrepeat 2\nrepeat 3\n1000\nend repeat\n2000\nend repeat",
             times("A1000 A1000 A1000 A2000", 2)}));

// ---- Cases as files: tests/language/FAMILY/NAME.frq, with their "# expect" lines ----
//   # expect wire: A1000 63 40 ...     the bytes between the start and the rest (A and B
//                                      followed by a frequency stand for its command)
//   # expect stop at: 3500 ms          Stop, at that program time
//   # expect error: label:syntax error and # expect line: 1, for a program error

std::vector<std::string> languageCases()
{
    std::vector<std::string> found;
    const std::filesystem::path root = std::string(ZELT_SOURCE_DIR) + "/tests/language";
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".frq")
            found.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

class LanguageCase : public EngineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LanguageCase, HasTheOutcomeItSays)
{
    std::ifstream in(std::string(ZELT_SOURCE_DIR) + "/tests/language/" + GetParam());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const auto expect = expectations(text);
    if (expect.count("error") != 0) {
        ASSERT_EQ(expect.count("line"), 1u) << "no \"# expect line:\"";
        FGen &f = run(text, &clock);
        const std::string shown = rec.label(DisplayTarget::ErrorArea);
        const std::string head = "ERROR: " + expect.at("error") + "\nnear line " + expect.at("line") + ":\n";
        EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
        EXPECT_TRUE(f.outcome().programError);
        EXPECT_TRUE(ended());
        return;
    }
    ASSERT_EQ(expect.count("wire"), 1u) << "no \"# expect wire:\" or \"# expect error:\"";
    FGen &f = prepare(text, &clock);
    if (expect.count("stop at") != 0)
        clock.at(std::stoll(expect.at("stop at")), [&] { f.done = true; });
    runPrepared();
    EXPECT_EQ(programBytes(), bytes(expect.at("wire")));
    EXPECT_EQ(rec.label(DisplayTarget::ErrorArea), " ");
}

INSTANTIATE_TEST_SUITE_P(Files, LanguageCase, ::testing::ValuesIn(languageCases()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param.substr(0, i.param.rfind('.'));
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return n;
                         });

TEST_F(EngineTest, FuzzWithoutStepRepeatsUntilStopped)
{
    // No hold time: the lowest frequency of the band goes out over and over.
    FGen &f = prepare("fuzz 10 0\n1000", &clock);
    f.start();
    const std::size_t start = 3 + 1 + 7; // identify, reset, starting commands
    EXPECT_TRUE(sim->waitForCommands(start + 200, 5000));
    f.done = true;
    f.join();
    EXPECT_TRUE(ended());
    const std::vector<GenCommand> c = sim->commands();
    for (std::size_t i = start; i < start + 200; ++i)
        ASSERT_EQ(hexText(c[i].bytes), word.at("A990")) << i;
}

// The back channel follows from the first step on, even the run's own 0 Hz start.
TEST_F(EngineTest, VgateCouplingIsInForceFromTheStart)
{
    run("vgate 2 100 50\ndwell 1\n1000\n24000\n30000", &clock);
    EXPECT_EQ(wireEndingWith(restHex), identifyHex + " " + resetHex + " 77 01 " +
                                   bytes("B100 63 80 A0 43 10 63 80 4F 00 63 01 6E 00 00 00 "
                                         "B2100 63 80 A1000 B48100 63 80 A24000 B50000 63 80 A30000") +
                                   " " + restHex);
}

TEST_F(EngineTest, ShortPausesKeepTheFrequencyShown)
{
    run("dwell 1\n1000\npause 0.2\n2000\npause 0.5\n3000", &clock);
    // Blank frequency lines: two from each pass's clear, one from the end of the run, one from the long pause.
    const std::vector<std::string> a = rec.starting("Chan A frequency: ");
    EXPECT_EQ(std::count(a.begin(), a.end(), "Chan A frequency: "), 2);
    EXPECT_EQ(rec.starting("Status          : running").size(), 3u); // the start and each pause
}

TEST_F(EngineTest, PrintShowsTheRestOfTheLineInLowerCase)
{
    run("print Warming up, please wait", &clock);
    EXPECT_EQ(rec.starting("Status          : w"),
              std::vector<std::string>{"Status          : warming up, please wait"});
}

TEST_F(EngineTest, SweepEstimateCountsTheExactQuotient)
{
    FGen &f = run("dwell 1\nsweep 100 105 2\nsweep 100 200 10", &clock);
    EXPECT_EQ(f.outcome().totalMs, 3500 + 11000);
    EXPECT_EQ(f.elapsedMs(), 1 + 3000 + 11000);
}

// ---- Messages ----

struct LangError {
    const char *name;
    std::string program;
    std::string message;
    unsigned line;
};

void PrintTo(const LangError &c, std::ostream *os)
{
    *os << c.name;
}

class LanguageError : public EngineTest, public ::testing::WithParamInterface<LangError> {};

TEST_P(LanguageError, IsReportedOnItsLine)
{
    FGen &f = run(GetParam().program, &clock);
    const std::string shown = rec.label(DisplayTarget::ErrorArea);
    const std::string head = "ERROR: " + GetParam().message + "\nnear line " + std::to_string(GetParam().line) + ":\n";
    EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
    EXPECT_TRUE(f.outcome().programError);
    EXPECT_TRUE(ended());
}

std::string nested(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "repeat 2\n";
    return s + "1000\n";
}

INSTANTIATE_TEST_SUITE_P(Flow, LanguageError, ::testing::Values(
    LangError{"TwentySixLoops", nested(26), "repeat:too many levels", 26},
    // Loops left open by the test pass still count in the run pass.
    LangError{"OpenLoopsOfBothPasses", [] {
                  std::string s;
                  for (int i = 0; i < 13; ++i)
                      s += "repeat 1\n";
                  return s;
              }(),
              "repeat:too many levels", 13}));

TEST(LanguageLimits, TwentyFiveLoopsAreAccepted)
{
    OfflineEngine e(nested(25) + times("end repeat\n", 25));
    EXPECT_TRUE(e.check()) << e.error();
}

} // namespace

namespace {

// ---- Values too large for their command ----

struct RangeCase {
    const char *name;
    const char *reply; // the generator's identity
    std::string program;
    std::string last; // the program's last bytes, just before the rest sequence
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The last bytes of a program, on a generator of its own identity.
class LastBytes : public EngineTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(LastBytes, AreTheseOnThisGenerator)
{
    GenSimOptions opt;
    opt.customReply = bytesOf(GetParam().reply);
    startEmulator(opt);
    run(GetParam().program, &clock);
    const std::string all = wireEndingWith(restHex);
    const std::string tail = GetParam().last + " " + restHex;
    ASSERT_GE(all.size(), tail.size()) << all;
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

// A word or level outside what its command carries goes out as the nearest end of its range.
INSTANTIATE_TEST_SUITE_P(OutOfRange, LastBytes, ::testing::Values(
    RangeCase{"Model4ClockA1", "PFG 004 1 0", "dwell 0.001\n72000000", "4E FF FF FF FF"},
    RangeCase{"Model4ClockA0", "PFG 004 0 0", "dwell 0.001\n72000000", "4E FF FF FF FF"},
    RangeCase{"Model4InRange", "PFG 004 2 0", "dwell 0.001\n72000000", "4E 66 66 66 66"},
    RangeCase{"BackfreqAboveWord", "PFG 002 1 0", "backfreq b 2000000 50", "6E FF FF FF 63 80"},
    RangeCase{"BackfreqFarAboveWord", "PFG 002 1 0", "backfreq b 100000000 50", "6E FF FF FF 63 80"},
    RangeCase{"BackfreqOneAboveTopWord", "PFG 002 1 0", "backfreq b 800000 50", "6E FF FF FF 63 80"},
    RangeCase{"BackfreqInRange", "PFG 002 1 0", "backfreq b 799999 50", "6E FF FF EB 63 80"},
    RangeCase{"OffsetAbove100", "PFG 002 1 0", "offset 150", "4F 00"},
    RangeCase{"OffsetJustAbove100", "PFG 002 1 0", "offset 102", "4F 00"},
    RangeCase{"OffsetInRange", "PFG 002 1 0", "offset 99", "4F 01"},
    RangeCase{"RawOffsetTop", "PFG 002 1 0", "__offset 255", "4F FF"},
    RangeCase{"RawOffsetAboveTop", "PFG 002 1 0", "__offset 256", "4F FF"},
    RangeCase{"RawOffsetFarAboveTop", "PFG 002 1 0", "__offset 300", "4F FF"}));

// The back channel follows each step of the program channel: 2 f + 100 Hz,
// and never above its own highest frequency.
INSTANTIATE_TEST_SUITE_P(Coupling, LastBytes, ::testing::Values(
    RangeCase{"BackChannelFollows", "PFG 002 1 0", "vgate 2 100 25\ndwell 0.3\n1000", "6E 00 AC 08 63 40 4E 00 29 F1"},
    RangeCase{"BackChannelClamped", "PFG 002 1 0", "vgate 100 0 50\ndwell 0.3\n1000", "6E 10 00 00 63 80 4E 00 29 F1"}));

// ---- Cycles of a 0 Hz step ----

struct CycleCase {
    const char *name;
    std::string program;
    std::int64_t elapsedMs; // the run's 1 ms start step included
};

void PrintTo(const CycleCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZeroHertzCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(ZeroHertzCycles, AreHeldForOneMillisecond)
{
    OfflineEngine e(GetParam().program);
    e.run();
    EXPECT_FALSE(e.f().outcome().programError) << e.error();
    EXPECT_EQ(e.f().elapsedMs(), GetParam().elapsedMs);
}

// 10 cycles: 0 Hz 1 ms, 50 Hz 200 ms, 100 Hz 100 ms. The fuzz band of 50 Hz
// runs 0 to 150 Hz in steps of 10 Hz, 6 cycles each; converge holds 20 cycles
// at 0, 200, 50, 150 and 100 Hz.
INSTANTIATE_TEST_SUITE_P(Table, ZeroHertzCycles, ::testing::Values(
    CycleCase{"Sweep", "cdwell 10\nsweep 0 100 50", 1 + 1 + 200 + 100},
    CycleCase{"Fuzz", "cdwell 100\nfuzz 100 10\n50",
              1 + 1 + 600 + 300 + 200 + 150 + 120 + 100 + 85 + 75 + 66 + 60 + 54 + 50 + 46 + 42 + 40},
    CycleCase{"Converge", "cdwell 100\nconverge 100% 50\n100", 1 + 1 + 100 + 400 + 133 + 200}));

// ---- An estimate too large to count ----

TEST_F(EngineTest, AnEstimateTooLargeToCountSaysSo)
{
    const std::string endless = "sweep 0 4294967295 0.000000001\n";
    FGen &f = prepare("dwell 2147480\n" + endless + endless, &clock);
    clock.at(10000, [&] { f.done = true; });
    runPrepared();
    EXPECT_TRUE(f.estimateTooLong());
    const std::vector<std::string> times = rec.starting("Time");
    EXPECT_NE(std::find(times.begin(), times.end(), "Time       total: too long     remaining: too long"), times.end());
}

} // namespace
