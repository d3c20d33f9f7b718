// The whole language end to end: a program goes in, the exact bytes on the
// emulator and the messages come out. Model 2 with a 50 MHz channel A clock
// and an 800 kHz channel B clock, as the emulator answers by default.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <string>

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
    LangCase{"RepeatThrice", "dwell 1\nrepeat 3\n1000\nend repeat", "A1000 A1000 A1000"},
    LangCase{"RepeatOnce", "dwell 1\nrepeat 1\n1000\nend repeat", "A1000"},
    LangCase{"NestedLoops", "dwell 1\nrepeat 2\nrepeat 3\n1000\nend repeat\n2000\nend repeat",
             times("A1000 A1000 A1000 A2000", 2)},
    LangCase{"RepeatLineRunsOnce", "dwell 1\nrepeat 2 500\n1000\nend repeat", "A500 A1000 A1000"},
    // Statements after the goto still run; those after the label on its line do not.
    LangCase{"GotoOntoALabelLine", "dwell 1\ngoto skip 100\n200\nlabel skip 300\n400", "A100 A400"},
    LangCase{"ALabelLineReachedFromAbove", "dwell 1\nlabel top 1000\n2000", "A1000 A2000"},
    LangCase{"GotoBackUntilStop", "dwell 1\nlabel top\n1000\n2000\ngoto top 500", "A1000 A2000 A500 A1000", 3500},
    LangCase{"ExitInTheRunPass", "dwell 1\n1000\nexit 2000\n3000", "A1000"},
    LangCase{"PrintSendsNothing", "print Warming up, please wait", ""}));

INSTANTIATE_TEST_SUITE_P(Sweep, Language, ::testing::Values(
    LangCase{"Up", "dwell 1\nsweep 100 200 10", "A100 A110 A120 A130 A140 A150 A160 A170 A180 A190 A200"},
    LangCase{"Down", "dwell 1\nsweep 200 100 10", "A200 A190 A180 A170 A160 A150 A140 A130 A120 A110 A100"},
    LangCase{"UnevenStep", "dwell 1\nsweep 100 105 2", "A100 A102 A104"},
    LangCase{"OneHold", "dwell 1\nsweep 500 500 1", "A500"},
    LangCase{"Stopped", "dwell 1\nsweep 100 200 10\n1000", "A100 A110 A120", 2500},
    LangCase{"FuzzBand", "fuzz 10 5\ndwell 4\n1000", "A990 A995 A1000 A1005 A1010"},
    LangCase{"ConvergeBand", "converge 10 5\ndwell 5\n1000", "A990 A1010 A995 A1005 A1000"},
    LangCase{"FuzzPercentWithoutHold", "fuzz 50% 100\n60", "A30"},
    LangCase{"FuzzLowEdgeRaisedToZero", "fuzz 100 10\ndwell 1\n50",
             "A0 A10 A20 A30 A40 A50 A60 A70 A80 A90 A100 A110 A120 A130 A140 A150"},
    LangCase{"ConvergeWithoutStep", "converge 10 0\ndwell 1\n1000", "A1000"},
    LangCase{"ConvergeSwitchesFuzzOff", "fuzz 10 5\nconverge 10 5\ndwell 5\n1000", "A990 A1010 A995 A1005 A1000"},
    LangCase{"ConvergeOff", "converge 10 5\nconverge 0 0\n1000", "A1000"}));

INSTANTIATE_TEST_SUITE_P(Channels, Language, ::testing::Values(
    LangCase{"ProgramB", "program b\n1000", "63 80 A0 43 FF B1000"},
    LangCase{"ProgramBThenBackfreq", "program b\nbackfreq a 100 50\n1000", "63 80 A0 43 FF A100 43 10 77 01 B1000"},
    LangCase{"ProgramAgainA", "program b\nprogram a", "63 80 A0 43 FF 43 10 63 01 6E 00 00 00 77 01"},
    // The last wave of the text is in force from the start of the run pass.
    LangCase{"WaveOfTheTestPass", "program b\nprogram a\nwave a sine",
             "63 80 A0 43 FF 43 10 63 01 6E 00 00 00 77 00 77 00"},
    LangCase{"Duty", "duty 25\n1000", "43 08 A1000"},
    LangCase{"DutyLimited", "duty 100", "43 1F"},
    LangCase{"RawDuty", "__duty 127", "43 29"},
    LangCase{"OffsetPlus", "offset +", "4F 00"},
    LangCase{"OffsetMinus", "offset -", "4F 7F"},
    LangCase{"RawOffsetPlus", "__offset +", "4F 00"},
    LangCase{"RawOffsetMinus", "__offset -", "4F 64"},
    LangCase{"PulseZeroHoldsHigh", "pulse 0 50", "63 01 6E 00 00 00"},
    LangCase{"Pulse", "pulse 1000 25", "B1000 63 40"},
    LangCase{"VgateConstant", "vgate 0 1000 50", "B1000 63 80"},
    LangCase{"VbackfreqConstant", "vbackfreq b 0 1000 50", "B1000 63 80"},
    LangCase{"VdutyLine", "vduty 1000 20 2000 80\ndwell 1\n1500", "43 10 A1500"},
    LangCase{"VdutyFlat", "vduty 1000 30 2000 30\n1000", "43 0A A1000"},
    LangCase{"PauseHoldsBLow", "dwell 1\n1000\npause 0.2\n2000", "A1000 63 00 6E 00 00 00 63 01 6E 00 00 00 A2000"}));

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
    EXPECT_EQ(f.totalTime, 3500 + 11000);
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
    EXPECT_TRUE(f.leaveDiag);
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
    LangError{"ExitIsIgnoredByTheTestPass", "exit\n1000\nfoo", "foo", 3},
    LangError{"LabelWithoutName", "label", "label:syntax error", 1},
    LangError{"GotoWithoutName", "goto", "goto:syntax error", 1},
    LangError{"GotoNowhereInTheRunPass", "dwell 1\n1000\ngoto nowhere", "label does not exist", 3},
    LangError{"RepeatWithoutCount", "repeat", "repeat:syntax error", 1},
    LangError{"RepeatNotANumber", "repeat x", "repeat:syntax error", 1},
    LangError{"RepeatZero", "repeat 0", "repeat:invalid number", 1},
    LangError{"TwentySixLoops", nested(26), "repeat:too many levels", 26},
    // Loops left open by the test pass still count in the run pass.
    LangError{"OpenLoopsOfBothPasses", [] {
                  std::string s;
                  for (int i = 0; i < 13; ++i)
                      s += "repeat 1\n";
                  return s;
              }(),
              "repeat:too many levels", 13},
    LangError{"EndAlone", "end", "end:syntax error", 1},
    LangError{"EndLoop", "repeat 2\nend loop", "end:syntax error", 2},
    LangError{"EndWithoutRepeat", "1000\nend repeat", "end:missing repeat", 2},
    LangError{"PrintNothing", "print", "print:syntax error", 1},
    LangError{"PauseWithoutTime", "pause", "pause:syntax error", 1},
    LangError{"PauseNotANumber", "pause 2s", "pause:syntax error", 1}));

INSTANTIATE_TEST_SUITE_P(Sweep, LanguageError, ::testing::Values(
    LangError{"SweepTwoOperands", "sweep 100 200", "sweep:syntax error", 1},
    LangError{"SweepStepZero", "sweep 100 200 0", "sweep:value out of range", 1},
    LangError{"FuzzOneOperand", "fuzz 10", "fuzz:syntax error", 1},
    LangError{"FuzzNotANumber", "fuzz ten 5", "fuzz:syntax error", 1},
    LangError{"FuzzStepTooWide", "fuzz 10 25", "fuzz:value out of range", 1},
    LangError{"ConvergeOneOperand", "converge 10", "converge:syntax error", 1},
    LangError{"ConvergeStepTooWide", "converge 10 25", "converge:value out of range", 1}));

INSTANTIATE_TEST_SUITE_P(Channels, LanguageError, ::testing::Values(
    LangError{"ProgramNothing", "program", "program:syntax error", 1},
    LangError{"ProgramC", "program c", "program:invalid channel", 1},
    LangError{"ProgramAB", "program ab", "program:invalid channel", 1},
    LangError{"WaveWithoutShape", "wave a", "wave:syntax error", 1},
    LangError{"WaveTriangle", "wave a triangle", "wave:syntax error", 1},
    LangError{"WaveOnB", "wave b sine", "wave:invalid channel", 1},
    LangError{"DutyNothing", "duty", "duty:syntax error", 1},
    LangError{"Duty101", "duty 100\nduty 101", "duty:value out of range", 2},
    LangError{"RawDutyNothing", "__duty", "__duty:syntax error", 1},
    LangError{"RawDuty128", "__duty 127\n__duty 128", "duty:value out of range", 2},
    LangError{"OffsetNothing", "offset", "offset:syntax error", 1},
    LangError{"OffsetSigned", "offset -5", "offset:syntax error", 1},
    LangError{"RawOffsetNothing", "__offset", "__offset:syntax error", 1},
    LangError{"RawOffsetNotANumber", "__offset x", "offset:syntax error", 1},
    LangError{"PulseOneOperand", "pulse 1000", "pulse:syntax error", 1},
    LangError{"PulseDuty150", "pulse 1000 150", "pulse:value out of range", 1},
    LangError{"PulseTooHigh", "pulse 50001 50", "pulse:frequency too high", 1},
    LangError{"VgateConstantTooHigh", "vgate 0 60000 50", "pulse:frequency too high", 1},
    LangError{"BackfreqTwoOperands", "backfreq b 100", "backfreq:syntax error", 1},
    LangError{"BackfreqLongChannel", "backfreq bb 100 50", "backfreq:syntax error", 1},
    LangError{"BackfreqDuty", "backfreq b 100 101", "backfreq:duty out of range", 1},
    LangError{"BackfreqChannelC", "backfreq c 100 50", "backfreq:invalid channel", 1},
    LangError{"BackfreqOnProgramA", "backfreq a 100 50", "backfreq:channel is program", 1},
    LangError{"BackfreqOnProgramB", "program b\nbackfreq a 100 50\nbackfreq b 100 50", "backfreq:channel is program", 3},
    LangError{"VpulseTwoOperands", "vpulse 1 2", "vpulse:syntax error", 1},
    LangError{"VgateDuty", "vgate 1 2 101", "vpulse:value out of range", 1},
    LangError{"VbackfreqThreeOperands", "vbackfreq b 1 2", "vbackfreq:syntax error", 1},
    LangError{"VbackfreqDuty", "vbackfreq b 0 100 101", "vbackfreq:value out of range", 1},
    LangError{"VbackfreqChannelC", "vbackfreq c 0 100 50", "vbackfreq:invalid channel", 1},
    LangError{"VbackfreqOnProgram", "vbackfreq a 0 100 50", "vbackfreq:channel is program", 1},
    LangError{"VbackfreqTooHigh", "vbackfreq b 0 60000 50", "vbackfreq:frequency too high", 1},
    LangError{"VdutyThreeOperands", "vduty 1 2 3", "vduty:syntax error", 1},
    LangError{"VdutySameX", "vduty 1000 20 1000 80", "vduty:x1=x2", 1}));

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
    EXPECT_FALSE(e.f().leaveDiag) << e.error();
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
