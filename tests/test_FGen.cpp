#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- Bytes on the wire ----

struct WireCase {
    const char *name;
    std::string program;
    std::string bytes; // between the start and the rest sequence
};

// GoogleTest finds this overload through the parameter's namespace and prints the short name when
// a case fails, instead of a dump of the struct's bytes.
void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramBytes : public EngineTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ProgramBytes, PlaysTheProgramBetweenStartAndRest)
{
    FGen &f = run(GetParam().program, &clock);
    EXPECT_EQ(programBytes(), GetParam().bytes);
    EXPECT_TRUE(f.outcome().testPassed);
    EXPECT_FALSE(f.outcome().programError);
    EXPECT_TRUE(ended());
    // The run closes the link by itself when it ends; nothing in the test does so.
    EXPECT_FALSE(dio.open);
}

// A step goes out as 4E and a 24-bit word, high byte first. The word is the frequency times 2^24 /
// 1562500, rounded to the nearest integer: 1000 gives 10737.4, sent as 29 F1, and 2000 gives
// 21474.8, sent as 21475 or 53 E3. A program without steps sends nothing here, yet still passes
// its test and ends normally.
INSTANTIATE_TEST_SUITE_P(Table, ProgramBytes, ::testing::Values(
    WireCase{"Empty", "", ""},
    WireCase{"CommentsAndBlankLines", "# warm-up\n\n   \t# nothing", ""},
    WireCase{"OneStep", "1000", "4E 00 29 F1"},
    WireCase{"SpacesCommasAndLines", "dwell 1\n1000 2000,3000\r\n500", "4E 00 29 F1 4E 00 53 E3 4E 00 7D D4 4E 00 14 F9"},
    WireCase{"CaseDoesNotMatter", "DWELL 1S\n1000", "4E 00 29 F1"},
    WireCase{"CommentCutsTheLine", "dwell 1 1000 # 2000", "4E 00 29 F1"},
    WireCase{"CyclesAsDwell", "cdwell 10\n1000", "4E 00 29 F1"},
    // The cut at 499 characters leaves "1" of the last "1000"; "foo" is never read.
    WireCase{"LongLineIsCut", [] {
                 std::string l = "dwell 1 ";
                 // The loop stops past the cut: 8 characters and 98 numbers of 5 make 498, so a
                 // 99th is added and the line reaches 503 before foo. Character 499 is therefore
                 // the first digit of that 99th number.
                 while (l.size() < 499)
                     l += "1000 ";
                 return l + "foo";
             }(),
             [] {
                 std::string b;
                 // 98 whole numbers survive the cut. The lone 1 left after them is played as 1 Hz,
                 // whose word 10.7 rounds to 11, or 0B.
                 for (int i = 0; i < 98; ++i)
                     b += "4E 00 29 F1 ";
                 return b + "4E 00 00 0B";
             }()}));

// The custom reply makes the engine take the generator for model 4, which has 32-bit frequency
// words, so 4E is followed by four bytes instead of three. The seven starting commands run from 77
// 01 to 6E 00 00 00. The whole line is compared, identification and rest included, so an extra or
// missing command anywhere fails the test.
TEST_F(EngineTest, Model4StartsWithWideWordsAndCosineDuty)
{
    GenSimOptions opt;
    opt.customReply = bytesOf("PFG 004 2 2");
    startEmulator(opt);
    run("1000000", &clock);
    const std::string all = wireEndingWith(restHex);
    EXPECT_EQ(all, identifyHex + " " + resetHex + " 77 01 4E 00 00 00 00 43 40 63 80 4F 00 63 01 6E 00 00 00" +
                       " 4E 01 6C 16 C1 " + restHex);
}

// ---- Program errors ----

struct ErrorCase {
    const char *name;
    std::string program;
    std::string message; // the whole three-line text
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramError : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

// A program is tested completely before anything is played. An error on its last line must
// therefore keep the earlier, valid steps off the wire too, as in UnknownWord, where 1000 comes
// before foo.
TEST_P(ProgramError, IsShownWithItsLineAndSendsNothing)
{
    FGen &f = run(GetParam().program, &clock);
    EXPECT_EQ(rec.label(DisplayTarget::ErrorArea), GetParam().message);
    EXPECT_FALSE(f.outcome().testPassed);
    EXPECT_TRUE(f.outcome().programError);
    // Only the engine's identification reached the generator.
    EXPECT_EQ(wireFor(identifyHex), identifyHex);
    const std::vector<std::string> events = rec.all();
    EXPECT_NE(std::find(events.begin(), events.end(), "page 1"), events.end());
    // Keeps the index size - 2 below from wrapping around when too few events were recorded.
    ASSERT_GE(events.size(), 3u);
    // The text must become editable again before the very last event, so that the user can correct
    // the program.
    EXPECT_EQ(events[events.size() - 2], "editable");
    EXPECT_TRUE(ended());
}

// The message has three parts: the offending token or reason, the line number counted from 1 with
// comment lines included, and the line's text. Limits are tested from both sides: 1562500 is
// accepted and 1562501 refused on the same line. A dwell's units must go from hours down to
// seconds, each at most once and each with a number directly before it. Text longer than 254
// characters is cut, as LongTokenIsCut shows.
INSTANTIATE_TEST_SUITE_P(Table, ProgramError, ::testing::Values(
    ErrorCase{"UnknownWord", "1000\n# note\nfoo", "ERROR: foo\nnear line 3:\n   foo"},
    ErrorCase{"UnitOnFrequency", "1khz", "ERROR: 1khz\nnear line 1:\n   1khz"},
    ErrorCase{"TokenCutAtItsPoint", "1.5.5", "ERROR: 1\nnear line 1:\n   1.5.5"},
    ErrorCase{"Zero", "0", "ERROR: Frequency out of range\nnear line 1:\n   0"},
    ErrorCase{"AboveTheLimit", "1562500 1562501", "ERROR: Frequency out of range\nnear line 1:\n   1562500 1562501"},
    ErrorCase{"DwellMissing", "dwell", "ERROR: dwell:syntax error\nnear line 1:\n   dwell"},
    ErrorCase{"DwellComma", "dwell 10, 1000", "ERROR: dwell:syntax error\nnear line 1:\n   dwell 10, 1000"},
    ErrorCase{"DwellUnitFirst", "dwell h5", "ERROR: dwell:syntax error\nnear line 1:\n   dwell h5"},
    ErrorCase{"DwellUnitsOutOfOrder", "dwell 5s10m", "ERROR: dwell:syntax error\nnear line 1:\n   dwell 5s10m"},
    ErrorCase{"DwellUnitTwice", "dwell 5m5m", "ERROR: dwell:syntax error\nnear line 1:\n   dwell 5m5m"},
    ErrorCase{"DwellEmptyPart", "dwell 5ms", "ERROR: dwell:syntax error\nnear line 1:\n   dwell 5ms"},
    ErrorCase{"DwellNoLastUnit", "dwell 5m30", "ERROR: dwell:syntax error\nnear line 1:\n   dwell 5m30"},
    ErrorCase{"DwellUnitApart", "dwell 30 s", "ERROR: s\nnear line 1:\n   dwell 30 s"},
    ErrorCase{"DwellTooShort", "dwell 0.0005", "ERROR: dwell:value out of range\nnear line 1:\n   dwell 0.0005"},
    ErrorCase{"DwellTooLong", "dwell 2147481", "ERROR: dwell:value out of range\nnear line 1:\n   dwell 2147481"},
    ErrorCase{"CdwellMissing", "cdwell", "ERROR: cdwell:syntax error\nnear line 1:\n   cdwell"},
    ErrorCase{"CdwellNotANumber", "cdwell 1x", "ERROR: cdwell:syntax error\nnear line 1:\n   cdwell 1x"},
    ErrorCase{"CdwellZero", "cdwell 0", "ERROR: cdwell:value out of range\nnear line 1:\n   cdwell 0"},
    ErrorCase{"CdwellTooMany", "cdwell 2147480001", "ERROR: cdwell:value out of range\nnear line 1:\n   cdwell 2147480001"},
    ErrorCase{"LongTokenIsCut", std::string(600, 'x'), ("ERROR: " + std::string(600, 'x')).substr(0, 254)}));

// ---- Dwell times ----

struct DwellCase {
    const char *operand;
    int ms;
};

void PrintTo(const DwellCase &c, std::ostream *os)
{
    *os << c.operand;
}

// Uses no fixture and no emulator: check() tests the program, and the total of its single step
// shows how the dwell was read.
class DwellTime : public ::testing::TestWithParam<DwellCase> {};

TEST_P(DwellTime, IsReadInItsUnits)
{
    OfflineEngine e(std::string("dwell ") + GetParam().operand + "\n1000");
    ASSERT_TRUE(e.check()) << e.error();
    EXPECT_EQ(e.f().outcome().totalMs, GetParam().ms); // one step of that dwell
}

// A number without a unit means seconds, and fractions are allowed: 1h0m0.5s is 3600000 + 0 + 500
// ms. The last two cases are the accepted ends of the range, 1 ms and 2147480 s. The upper one, in
// milliseconds, still fits a 32-bit int, which is what this table's ms field holds.
INSTANTIATE_TEST_SUITE_P(Table, DwellTime, ::testing::Values(
    DwellCase{"10", 10000}, DwellCase{"10s", 10000}, DwellCase{"1.5m", 90000}, DwellCase{"2h", 7200000},
    DwellCase{"1h30m", 5400000}, DwellCase{"1m30s", 90000}, DwellCase{"1h5s", 3605000},
    DwellCase{"1h0m0.5s", 3600500}, DwellCase{"0.001", 1}, DwellCase{"2147480", 2147480000}));

// ---- The chain of steps ----

// Time that moves when the engine waits, as a manual clock's does, and also
// while a write carries its bytes: the steps must be timed from where the
// last one was planned to end, not from after the writing, or a run drifts.
class WritesTakeTime : public Clock {
public:
    std::int64_t nowUs() override { return nowNs / 1000; }
    void waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs) override
    {
        if (waker.generation() != seen)
            return;
        nowNs = deadlineUs < 0 ? nowNs + 3600LL * 1000000000 : std::max(nowNs, deadlineUs * 1000);
    }
    void pass(std::int64_t ns) { nowNs += ns; }

private:
    std::int64_t nowNs = 0;
};

// A generator in the process whose writes return once the line has carried
// the bytes, at 19200 baud on the clock above, as the built-in one's do.
class LineOnTheClock : public LinkPeer {
public:
    LineOnTheClock(std::unique_ptr<LinkPeer> to, WritesTakeTime &c) : inner(std::move(to)), clock(c) {}
    platform::Status write(const u8 *buf, std::size_t len, int stallMs) override
    {
        clock.pass(static_cast<std::int64_t>(len) * platform::serial::byteNs);
        return inner->write(buf, len, stallMs);
    }
    platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) override
    {
        return inner->readFor(buf, len, delayMs, got);
    }
    void purgeInput() override { inner->purgeInput(); }
    std::size_t outputQueued() const override { return 0; }
    void purgeOutput() override {}
    bool lost() const override { return inner->lost(); }
    bool paced() const override { return true; }

private:
    std::unique_ptr<LinkPeer> inner;
    WritesTakeTime &clock;
};

// When each step of the program's lines went out, on the engine's clock.
class StepTimes : public StepObserver {
public:
    explicit StepTimes(Clock &c) : clock(c) {}
    void stepPlayed(const PlayedStep &s) override
    {
        if (s.line != 0)
            at.push_back(clock.nowUs());
    }
    Clock &clock;
    std::vector<std::int64_t> at;
};

struct ChainCase {
    const char *name;
    std::string program;
    std::vector<std::int64_t> periodsUs; // from each step to the next, in turn
};

void PrintTo(const ChainCase &c, std::ostream *os)
{
    *os << c.name;
}

class StepChain : public EngineTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(StepChain, HoldsOverAThousandSteps)
{
    GenSimOptions inProcess;
    inProcess.inProcess = true;
    inProcess.paced = false;
    startEmulator(inProcess);
    WritesTakeTime clock;
    const std::string port = "zelt-line-on-the-clock";
    linkPeers::add(port, [&] { return std::make_unique<LineOnTheClock>(sim->connect(), clock); });
    dio.setPort(port.c_str());
    FGen &f = prepare(GetParam().program, &clock);
    StepTimes times(clock);
    f.setStepObserver(&times);
    runPrepared();
    linkPeers::remove(port);
    ASSERT_EQ(times.at.size(), 1000u);
    const std::vector<std::int64_t> &periods = GetParam().periodsUs;
    // The first step is timed from after its own writing, as nothing was
    // planned before it; the chain starts with its planned end.
    std::int64_t expected = times.at[1];
    for (std::size_t k = 2; k < times.at.size(); ++k) {
        expected += periods[(k - 1) % periods.size()];
        // The engine's waits end on whole microseconds: a step may come a
        // microsecond later than the line's own time, no more.
        ASSERT_GE(times.at[k], expected) << "step " << k;
        ASSERT_LE(times.at[k], expected + static_cast<std::int64_t>(k)) << "step " << k;
    }
}

// A step of channel A sends 4 bytes: 2083.3 us at 19200 baud.
const std::int64_t stepLineUs = 4 * platform::serial::byteNs / 1000;

INSTANTIATE_TEST_SUITE_P(Table, StepChain, ::testing::Values(
    ChainCase{"StepsLongerThanTheirBytes", "dwell 0.01\nrepeat 500\n1000\n2000\nend repeat", {10000}},
    // A step shorter than its bytes ends when they have left, and the next
    // is timed from there.
    ChainCase{"StepsShorterThanTheirBytes", "dwell 0.001\nrepeat 500\n1000\n2000\nend repeat", {stepLineUs}},
    ChainCase{"ALateStepThenALongOne",
              "repeat 500\ndwell 0.001\n1000\ndwell 0.01\n2000\nend repeat", {stepLineUs, 10000}}));

// ---- Stop with bytes still on their way ----

// A port's driver queue in front of the generator: a write returns at once,
// and the bytes reach the generator at the line's pace, in real time. It
// stands in for a UART's driver, since a pseudo-terminal holds nothing back
// that a flush could take.
class DriverQueue : public LinkPeer {
public:
    explicit DriverQueue(std::unique_ptr<LinkPeer> to) : inner(std::move(to)) {}
    platform::Status write(const u8 *buf, std::size_t len, int) override
    {
        carry();
        auto at = std::max(lineFree, Clock::now());
        for (std::size_t i = 0; i < len; ++i) {
            at += std::chrono::nanoseconds(platform::serial::byteNs);
            queue.emplace_back(at, buf[i]);
        }
        lineFree = at;
        return {};
    }
    platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs);
        got = 0;
        do {
            carry();
            std::size_t n = 0;
            const platform::Status read = inner->readFor(buf + got, len - got, 1, n);
            got += n;
            if (!read)
                return got > 0 ? platform::Status() : read;
        } while (got < len && Clock::now() < deadline);
        return {};
    }
    void purgeInput() override
    {
        carry();
        inner->purgeInput();
    }
    std::size_t outputQueued() const override
    {
        carry();
        return queue.size();
    }
    void purgeOutput() override
    {
        queue.clear();
        lineFree = Clock::now();
    }
    bool lost() const override { return inner->lost(); }
    bool paced() const override { return false; }

private:
    using Clock = std::chrono::steady_clock;
    // Hands the generator the bytes whose time on the line has passed.
    void carry() const
    {
        const auto now = Clock::now();
        std::vector<u8> due;
        while (!queue.empty() && queue.front().first <= now) {
            due.push_back(queue.front().second);
            queue.pop_front();
        }
        if (!due.empty())
            (void)inner->write(due.data(), due.size(), 0);
    }
    std::unique_ptr<LinkPeer> inner;
    mutable std::deque<std::pair<Clock::time_point, u8>> queue;
    Clock::time_point lineFree;
};

// Stops the run at its first step, right after that step's commands were written.
class StopAtFirstStep : public StepObserver {
public:
    explicit StopAtFirstStep(FGen &f) : engine(f) {}
    void stepPlayed(const PlayedStep &s) override
    {
        if (s.line != 0)
            engine.done = true;
    }
    FGen &engine;
};

TEST_F(EngineTest, StopThrowsAwayWhatThePortStillHoldsBeforeTheRestingCommands)
{
    GenSimOptions inProcess;
    inProcess.inProcess = true;
    inProcess.paced = false;
    startEmulator(inProcess);
    const std::string port = "zelt-driver-queue";
    linkPeers::add(port, [&] { return std::make_unique<DriverQueue>(sim->connect()); });
    dio.setPort(port.c_str());
    // 400 bytes of wave shapes, sent without a wait, fill the queue for
    // 208 ms before the first step's commands.
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "wave a sine\nwave a square\n";
    FGen &f = prepare(text + "1000\ndwell 10\n2000", nullptr);
    StopAtFirstStep stop(f);
    f.setStepObserver(&stop);
    runPrepared();
    linkPeers::remove(port);
    const std::string wire = wireEndingWith(restHex);
    EXPECT_EQ(wire.find("4E 00 29 F1"), std::string::npos) << wire;
    EXPECT_EQ(wire.compare(wire.size() - restHex.size(), restHex.size(), restHex), 0) << wire;
}

// ---- Text preparation ----

struct LinesCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const LinesCase &c, std::ostream *os)
{
    *os << c.name;
}

// Checks the line table directly: prepareText is called without starting the engine, and the DevIO
// has no port open.
class LineTable : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineTable, SplitsAtLineFeedsAndCutsComments)
{
    DevIO noLink;
    UI ui;
    FGen f(&noLink, GetParam().text.c_str(), &ui);
    f.prepareText();
    std::vector<std::string> got;
    for (unsigned int i = 0; i < f.lineCount(); ++i)
        got.push_back(f.lineText(i));
    EXPECT_EQ(got, GetParam().lines);
}

// A line feed ends a line, and a carriage return directly after it is swallowed. One before it
// stays in the line, as does a lone one in the middle. Comment lines leave an empty entry, so that
// line numbers in error messages still match the text. Only A to Z are lowered: the bytes C3 84
// and E9 stay as they are, while the X between them becomes x.
INSTANTIATE_TEST_SUITE_P(Table, LineTable, ::testing::Values(
    LinesCase{"Empty", "", {""}},
    LinesCase{"FinalLineFeed", "1000\n", {"1000", ""}},
    LinesCase{"CarriageReturnBefore", "1000\r\n2000", {"1000\r", "2000"}},
    LinesCase{"CarriageReturnAfter", "1000\n\r2000", {"1000", "2000"}},
    LinesCase{"LoneCarriageReturn", "1000\r2000", {"1000\r2000"}},
    LinesCase{"LowerCaseWithoutComment", "Dwell 5S # Warm Up", {"dwell 5s "}},
    LinesCase{"CommentLineKeepsItsPlace", "# a\n1000#b\n#", {"", "1000", ""}},
    LinesCase{"OnlyAsciiLetters", "\xC3\x84X\xE9", {"\xC3\x84x\xE9"}}));

TEST(LineTableSize, GrowsForLongPrograms)
{
    std::string text;
    for (int i = 0; i < 25000; ++i)
        text += "1000\n";
    DevIO noLink;
    UI ui;
    FGen f(&noLink, text.c_str(), &ui);
    f.prepareText();
    // The final line feed opens one more, empty line, hence 25001.
    EXPECT_EQ(f.lineCount(), 25001u);
    EXPECT_STREQ(f.lineText(24999), "1000");
    EXPECT_STREQ(f.lineText(25000), "");
}

} // namespace

namespace {

// ---- Any text at all ----

struct HostileCase {
    const char *name;
    std::string text;
    bool error;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileText : public ::testing::TestWithParam<HostileCase> {};

// Whatever the text holds, the run must end, and the error flag must match the table. Messages
// stay within 254 characters even when the offending token is a megabyte long.
TEST_P(HostileText, EndsInAMessageOrRuns)
{
    OfflineEngine e(GetParam().text);
    e.run();
    EXPECT_TRUE(e.ended());
    EXPECT_EQ(e.f().outcome().programError, GetParam().error) << e.error();
    if (GetParam().error) {
        const std::string message = e.error();
        EXPECT_EQ(message.rfind("ERROR: ", 0), 0u);
        EXPECT_LE(message.size(), 254u);
    }
}

std::string repeated(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The explicit length 9 keeps the NUL and the foo behind it in the std::string; the engine stops
// at the NUL, so foo raises no error. Separators alone form a valid program without steps, while
// control characters and bytes outside ASCII count as part of a token and make it unknown.
INSTANTIATE_TEST_SUITE_P(Table, HostileText, ::testing::Values(
    HostileCase{"NulEndsTheText", std::string("1000\n\0foo", 9), false},
    HostileCase{"InvalidUtf8", "1000 \xFF\xFE\xC3", true},
    HostileCase{"MegabyteLine", "1000 " + std::string(1 << 20, '9'), true}, // cut at 499, still too big a number
    HostileCase{"MegabyteOfLetters", std::string(1 << 20, 'q'), true},
    HostileCase{"HundredThousandLines", "dwell 0.001\n" + repeated("1000\n", 100000), false},
    HostileCase{"TenThousandCharacterToken", std::string(10000, '7') + ".5", true},
    HostileCase{"OnlySeparators", std::string(5000, ',') + "\t\r\n \r\n", false},
    HostileCase{"ControlCharacters", "1000\x01\x02\x7f", true}));

} // namespace

namespace {

// The first line jumps forward over 100000 labels to the last one, so labels must be known before
// the run reaches them. The label of 10000 letters must neither raise an error nor be mistaken for
// the target.
TEST(HostileLabels, LongNamesAndManyLabels)
{
    std::string text = "goto l99999\nlabel " + std::string(10000, 'l') + "\n";
    for (int i = 0; i < 100000; ++i)
        text += "label l" + std::to_string(i) + "\n";
    text += "1000\n";
    OfflineEngine e(text);
    e.run();
    EXPECT_FALSE(e.f().outcome().programError) << e.error();
    EXPECT_EQ(e.f().elapsedMs(), 1 + 180000); // the jump went to the last label, then on to the step
}

class EndlessProgram : public ::testing::TestWithParam<const char *> {};

// The run has to look at done even where no step is played and nothing waits, as in a bare goto
// loop. The 30 ms sleep lets it get into the loop first; a program that had already ended would
// prove nothing.
TEST_P(EndlessProgram, StopsOnCommand)
{
    OfflineEngine e(GetParam());
    e.f().start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(e.ended()) << "ended by itself";
    const auto t0 = std::chrono::steady_clock::now();
    e.f().done = true;
    e.f().join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(e.ended());
}

// Some of these do end in theory, but not within a test: the nested repeats go round about 1.8 *
// 10^19 times, and the first sweep has 10^12 steps.
INSTANTIATE_TEST_SUITE_P(Table, EndlessProgram, ::testing::Values(
    "label top\ngoto top",
    "label top\n1000\ngoto top",
    "fuzz 10 0\n1000",
    "repeat 4294967295\nrepeat 4294967295\nend repeat\nend repeat",
    "sweep 0 1000 0.000000001",
    "sweep 4000000000 4294967295 0.000001"));

} // namespace

namespace {

struct BudgetCase {
    const char *name;
    std::string program;
    RunBudget budget;
    FGen::BudgetEnd end;
};

void PrintTo(const BudgetCase &c, std::ostream *os)
{
    *os << c.name;
}

class Budget : public ::testing::TestWithParam<BudgetCase> {};

// Reaching a budget is a normal end, not a program error; budgetEnd tells which limit was hit.
// With a time budget the elapsed time equals the limit exactly, because a step or pause that would
// pass it is cut there.
TEST_P(Budget, EndsADryRunAtItsLimit)
{
    OfflineEngine e(GetParam().program);
    e.f().setBudget(GetParam().budget);
    e.run();
    EXPECT_TRUE(e.ended());
    EXPECT_FALSE(e.f().outcome().programError) << e.error();
    EXPECT_EQ(e.f().budgetEnd(), GetParam().end);
    if (GetParam().end == FGen::BudgetEnd::programTime) {
        EXPECT_EQ(e.f().elapsedMs(), GetParam().budget.programMs);
    }
}

RunBudget steps(std::uint64_t n)
{
    RunBudget b;
    b.steps = n;
    return b;
}

RunBudget programMs(std::int64_t ms)
{
    RunBudget b;
    b.programMs = ms;
    return b;
}

// StepFreeLoop plays no frequency and still uses up its step budget, so passes through statements
// count as well. OneLongStep and LongPause have a single wait far longer than the limit, and
// EndsWithin takes about 2 s of an hour and reports none.
INSTANTIATE_TEST_SUITE_P(Table, Budget, ::testing::Values(
    BudgetCase{"StepFreeLoop", "label top\ngoto top", steps(1000), FGen::BudgetEnd::steps},
    BudgetCase{"LoopOfSteps", "label top\n1000\ngoto top", steps(1000), FGen::BudgetEnd::steps},
    BudgetCase{"EndlessSweep", "sweep 0 1000 0.000000001", steps(1000), FGen::BudgetEnd::steps},
    BudgetCase{"TimedLoop", "dwell 1\nlabel top\n1000\ngoto top", programMs(3600000), FGen::BudgetEnd::programTime},
    BudgetCase{"OneLongStep", "dwell 2147480\n1000", programMs(3600000), FGen::BudgetEnd::programTime},
    BudgetCase{"LongPause", "pause 4294967295", programMs(60000), FGen::BudgetEnd::programTime},
    BudgetCase{"EndsWithin", "dwell 1\n1000 2000", programMs(3600000), FGen::BudgetEnd::none}));

} // namespace

namespace {

// Real time only: a dry run on the manual clock keeps normal scheduling.
TEST(Scheduling, AProgramThatNeverWaitsGivesRealTimeBack)
{
    DevIO noLink;
    Recorder rec;
    UI ui;
    ui.setRunDlg(&rec);
    std::mutex mu;
    std::vector<std::string> reports;
    FGen f(&noLink, "fuzz 10 0\n1000", &ui); // holds of 0 ms, without end
    // The callback may run on the engine's thread while the test polls, so both sides take the
    // mutex, and heard returns a copy.
    f.onScheduling([&](const std::string &got) {
        std::lock_guard<std::mutex> lock(mu);
        reports.push_back(got);
    });
    f.start();
    auto heard = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return reports;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> first = heard();
    ASSERT_FALSE(first.empty());
    // Without the right to real-time scheduling the first report says normal, and there is nothing
    // left to give back. The program never ends by itself, so it must be stopped and joined before
    // the test is skipped.
    if (first[0].rfind("normal (", 0) == 0) {
        f.done = true;
        f.join();
        GTEST_SKIP() << "this system grants no real-time scheduling: " << first[0];
    }
#ifdef _WIN32
    EXPECT_EQ(first[0], "high priority (THREAD_PRIORITY_TIME_CRITICAL, 1 ms timer)");
#else
    EXPECT_EQ(first[0], "real-time (SCHED_FIFO, priority 10)");
#endif
    while (heard().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.done = true;
    f.join();
    // The engine's thread has been joined, so reports can be read here without the lock. Exactly
    // two entries mean that the stop added no report of its own.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "normal (real-time given back: the program ran 50 ms of CPU without waiting)");
}

TEST(Scheduling, ADryRunKeepsNormalScheduling)
{
    OfflineEngine e("dwell 1\n1000");
    bool reported = false;
    e.f().onScheduling([&](const std::string &) { reported = true; });
    e.run();
    EXPECT_FALSE(reported);
}

} // namespace

namespace {

TEST_F(EngineTest, ARunEndsWithOneReportOfItsResult)
{
    FGen &f = prepare("dwell 2\n1000 2000", &clock);
    f.setRunId(7);
    runPrepared();
    // front() on an empty list is undefined, so the test stops here if no report arrived.
    ASSERT_TRUE(ended());
    const RunOutcome r = rec.finished().front();
    EXPECT_EQ(r.runId, 7u);
    EXPECT_TRUE(r.testPassed);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.linkError, 0);
    EXPECT_TRUE(r.totalKnown);
    // The total covers the program's own steps, 2 * 2 s, without the starting step.
    EXPECT_EQ(r.totalMs, 4000);
    EXPECT_EQ(r.elapsedMs, 4001); // with the start's 1 ms step
}

TEST_F(EngineTest, TheReportCarriesTheProgramError)
{
    run("1000\nfoo", &clock);
    ASSERT_TRUE(ended());
    const RunOutcome r = rec.finished().front();
    EXPECT_FALSE(r.testPassed);
    EXPECT_EQ(r.error, "ERROR: foo\nnear line 2:\n   foo");
    // The error is found in the test pass, so not even the 1 ms starting step is counted.
    EXPECT_EQ(r.elapsedMs, 0);
}

TEST_F(EngineTest, TheReportCarriesTheLinksFailure)
{
    FGen &f = prepare("dwell 1\n1000\n2000\n3000", &clock);
    clock.at(1500, [&] { sim->vanish(); });
    runPrepared();
    ASSERT_TRUE(ended());
    EXPECT_EQ(rec.finished().front().linkError, platform::serial::deviceGone);
    (void)f;
}

} // namespace

namespace {

class StepLog : public StepObserver {
public:
    void stepPlayed(const PlayedStep &s) override { steps.push_back(s); }
    std::vector<PlayedStep> steps;
};

// Writes one line per step: time, channel, frequency, "low" if held low, duty, wave and program
// line. Comparing whole texts makes a failure show the complete sequence.
std::string describe(const std::vector<PlayedStep> &steps)
{
    std::string out;
    for (const PlayedStep &s : steps) {
        char b[120];
        std::snprintf(b, sizeof b, "%lld %c %g%s d%g w%d l%u\n", static_cast<long long>(s.timeMs),
                      s.channel == 0 ? 'A' : 'B', s.frequency, s.heldLow ? " low" : "", s.duty, s.wave, s.line);
        out += b;
    }
    return out;
}

TEST_F(EngineTest, TheObserverHearsEveryStepWithItsTimeAndLine)
{
    StepLog log;
    FGen &f = prepare("dwell 1\n1000\nduty 25\npause 0.5\nprogram b\n300 400", &clock);
    f.setStepObserver(&log);
    // 0.5 s into the pause statement's wait, in program time (the clock is
    // later by the start step's time on the line).
    clock.at(2000 + startLateMs, [&] { f.pause = true; });
    clock.at(2200 + startLateMs, [&] { f.pause = false; });
    runPrepared();
    // Program time stands still while paused: the release comes at the time of the Pause.
    EXPECT_EQ(describe(log.steps), "0 A 0 d50 w1 l0\n"          // the start: channel A's word 0
                                   "1 B 0 d50 w1 l0\n"          // channel B held high
                                   "1 A 1000 d50 w1 l2\n"
                                   "1001 B 0 low d50 w1 l4\n"   // pause 0.5
                                   "1501 B 0 d50 w1 l4\n"       // back to its constant frequency: held high
                                   "1501 A 0 d25 w1 l5\n"       // program b holds A high, at the duty asked
                                   "1501 B 300 d50 w1 l6\n"
                                   "2000 B 0 low d50 w1 l6\n"   // Pause, 499 ms into the step
                                   "2000 B 300 d50 w1 l6\n"     // its release
                                   "2501 B 400 d50 w1 l6\n"
                                   "3501 A 0 d25 w1 l0\n3501 B 0 low d50 w1 l0\n"); // the rest
}

std::string example(const std::string &name)
{
    std::ifstream in(std::string(ZELT_SOURCE_DIR) + "/examples/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EngineTest, ADryRunPlaysTheStepsOfARealRunAtTheSameTimes)
{
    const std::string text = example("03-sweep.frq");
    // A file that cannot be opened reads as an empty string, and two empty programs would agree
    // without proving anything.
    ASSERT_FALSE(text.empty());
    StepLog real;
    FGen &f = prepare(text, &clock);
    f.setStepObserver(&real);
    runPrepared();
    EXPECT_TRUE(wireEndingWith(restHex).size() > restHex.size()); // it played on the emulator

    StepLog dry;
    Recorder quiet;
    UI dryUi;
    dryUi.setRunDlg(&quiet);
    ManualClock dryClock;
    // Without a link there is no generator to identify, so the model is given by its digits. The
    // dry run has its own clock, display and recorder and shares nothing with the real run but the
    // text.
    FGen d(GeneratorModel::fromDigits('2', '1', '0'), text.c_str(), &dryUi, &dryClock);
    d.setStepObserver(&dry);
    d.start();
    d.join();
    EXPECT_GT(real.steps.size(), 30u);
    EXPECT_EQ(describe(dry.steps), describe(real.steps));
}

} // namespace

namespace {

// Calls the operation directly instead of running a program. The failure must be returned by
// chanHigh, kept in the outcome and set done. The wave label is blanked by a complete chanHigh, so
// its old text shows that the sequence was broken off.
TEST_F(EngineTest, AWriteThatFailsEndsTheRunAndStopsItsSequence)
{
    GenSimOptions model4;
    model4.customReply = bytesOf("PFG 004 2 2");
    startEmulator(model4);
    FGen f(&dio, "", &ui, &clock);
    ASSERT_TRUE(dio.open);
    sim->vanish();
    // Holding channel A high takes three commands on model 4; the first fails.
    EXPECT_FALSE(f.chanHigh(0));
    EXPECT_EQ(f.outcome().linkError, platform::serial::deviceGone);
    EXPECT_TRUE(f.done);
    EXPECT_NE(rec.label(DisplayTarget::ChAWave), "Chan A wave     :  ") << "went on after the failed write";
}

} // namespace

namespace {

// The engine keeps the same contract whichever clock times it: the steady
// clock of the product or the manual clock of the tests.
class EitherClock : public EngineTest, public ::testing::WithParamInterface<bool> {
protected:
    // A null pointer selects the steady clock.
    Clock *theClock() { return GetParam() ? static_cast<Clock *>(&clock) : nullptr; }
};

TEST_P(EitherClock, PlaysTheSameBytesAndCountsTheSameTime)
{
    StepLog log;
    FGen &f = prepare("dwell 0.02\n1000 2000\npause 0.03\nsweep 100 200 50", theClock());
    f.setStepObserver(&log);
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1 4E 00 53 E3 63 00 6E 00 00 00 63 01 6E 00 00 00 "
                              "4E 00 04 32 4E 00 06 4B 4E 00 08 63");
    EXPECT_EQ(f.elapsedMs(), 1 + 20 + 20 + 30 + 3 * 20);
    ASSERT_TRUE(ended());
    EXPECT_EQ(rec.finished().front().elapsedMs, f.elapsedMs());
    std::vector<std::int64_t> times;
    for (const PlayedStep &s : log.steps)
        times.push_back(s.timeMs);
    // The start takes 0 to 1 ms, the two steps begin at 1 and 21, the pause lasts from 41 to 71,
    // and the sweep plays 100, 150 and 200 Hz at 71, 91 and 111. Both channels come to rest at
    // 131. These are program times, so they are exact on the steady clock too.
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 1, 1, 21, 41, 71, 71, 91, 111, 131, 131}));
}

TEST_P(EitherClock, StopEndsAWaitAndRestsTheGenerator)
{
    FGen &f = prepare("dwell 60\n1000\n2000", theClock());
    if (GetParam())
        clock.at(5001, [&] { f.done = true; });
    f.start();
    if (!GetParam()) {
        // In real time the stop has to wait until the first step's word has arrived; an earlier
        // one could end the run before the step. The manual clock schedules its stop beforehand
        // instead.
        ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
        f.done = true;
    }
    f.join();
    EXPECT_EQ(programBytes(), "4E 00 29 F1");
    EXPECT_EQ(f.elapsedMs(), 1 + 60000); // a stopped step counts whole
}

INSTANTIATE_TEST_SUITE_P(Clocks, EitherClock, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Manual" : "Steady"; });

} // namespace
