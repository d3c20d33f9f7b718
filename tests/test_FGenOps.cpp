// The generator operations of the engine, one call at a time, against the
// emulator: frequency words, duty, wave, offset and channel levels.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

namespace {

struct OpCase {
    const char *name;
    const char *reply; // identity of the generator
    // Called after construction, on an engine that is not running a program; the return value is
    // checked inside the function itself.
    std::function<void(FGen &)> op;
    std::string bytes;
    DisplayTarget::Label label; // and what it shows afterwards ("" for no change)
    std::string shown;
};

void PrintTo(const OpCase &c, std::ostream *os)
{
    *os << c.name;
}

class Operation : public EngineTest, public ::testing::WithParamInterface<OpCase> {};

// Constructing the engine already identifies the generator. That traffic and its labels are
// cleared first, so only the operation's own bytes and display changes are compared, and an empty
// label means that it was not touched.
TEST_P(Operation, SendsItsBytesAndShowsItsValue)
{
    GenSimOptions opt;
    opt.customReply = bytesOf(GetParam().reply);
    startEmulator(opt);
    FGen f(&dio, "", &ui, &clock);
    ASSERT_TRUE(dio.open);
    wireEndingWith("78"); // the identity query was answered, so nothing more is on its way
    sim->clearLog();
    rec.forget();
    GetParam().op(f);
    EXPECT_EQ(wireFor(GetParam().bytes), GetParam().bytes);
    EXPECT_EQ(rec.label(GetParam().label), GetParam().shown);
}

const char model1clk0[] = "PFG 001 0 0";
const char model2[] = "PFG 002 1 0";
const char model2clkB2[] = "PFG 002 1 2";
const char model4[] = "PFG 004 2 2";

using L = DisplayTarget;

// A step on the program channel, channel A.
std::function<void(FGen &)> stepOn(double f, int dwell = 300)
{
    return [=](FGen &g) { EXPECT_TRUE(g.runSingle(f, dwell)); };
}

std::function<void(FGen &)> duty(int chan, double d, bool convert = true)
{
    return [=](FGen &g) { EXPECT_TRUE(g.setDuty(chan, d, convert)); };
}

std::function<void(FGen &)> offset(double o, bool adjust = true)
{
    return [=](FGen &g) { EXPECT_TRUE(g.setOffset(o, adjust)); };
}

// Channel A is set with 4E and channel B with 6E, and B's word also depends on the clock digit in
// the identity: 51 EC with 0, 2D 0E with 2. A step rounds the displayed frequency to two decimals
// and constFreq cuts it, although both send the same word for 1234.5678. A frequency above the
// limit sends nothing and still returns true, so a run goes on past it.
INSTANTIATE_TEST_SUITE_P(Frequency, Operation, ::testing::Values(
    OpCase{"A_Model2", model2, stepOn(1000), "4E 00 29 F1", L::ChAFreq, "Chan A frequency: 1000.00 HZ"},
    OpCase{"A_Model4", model4, stepOn(1000000), "4E 01 6C 16 C1", L::ChAFreq, "Chan A frequency: 1000000.00 HZ"},
    OpCase{"B_Clock0", model2, [](FGen &g) { EXPECT_TRUE(g.constFreq(1, 1000, 50)); }, "6E 00 51 EC 63 80",
           L::ChBFreq, "Chan B frequency: 1000.00 HZ"},
    OpCase{"B_Clock2", model2clkB2, [](FGen &g) { EXPECT_TRUE(g.constFreq(1, 1000, 50)); }, "6E 00 2D 0E 63 80",
           L::ChBFreq, "Chan B frequency: 1000.00 HZ"},
    OpCase{"SlowStepRounds", model2, stepOn(1234.5678), "4E 00 33 C8", L::ChAFreq, "Chan A frequency: 1234.57 HZ"},
    OpCase{"ConstFreqCuts", model2, [](FGen &g) { EXPECT_TRUE(g.constFreq(0, 1234.5678, 50)); },
           "4E 00 33 C8 43 10 77 01", L::ChAFreq, "Chan A frequency: 1234.56 HZ"},
    OpCase{"ConstFreqZeroHoldsHigh", model2, [](FGen &g) { EXPECT_TRUE(g.constFreq(1, 0.0, 50)); },
           "63 01 6E 00 00 00", L::ChBFreq, ""},
    OpCase{"AboveTheLimitIsSkipped", model1clk0,
           [](FGen &g) {
               EXPECT_EQ(g.maxFreq[0], 156250.0);
               EXPECT_TRUE(g.runSingle(156250.1, 300));
           },
           "", L::ChAFreq, ""},
    // The limit's word is 2^24, one more than 24 bits hold: the highest word goes out instead of 0.
    OpCase{"LimitItselfIsPlayed", model1clk0, stepOn(156250.0), "4E FF FF FF", L::ChAFreq,
           "Chan A frequency: 156250.00 HZ"}));

// Channel B scales the duty to 256 and keeps it within 1 to 254: 25 gives 64, or 40, and 0 gives
// 01. Channel A of model 2 scales to 32 and keeps converted values within 1 to 31: 10 gives 3.2,
// sent as 3. Model 4 runs the other way and not in a straight line: 5, 25, 50 and 75 percent give
// 123, 108, 64 and 18. Without conversion it sends the number itself, 100 as 64. An unknown
// channel sends nothing and is no error.
INSTANTIATE_TEST_SUITE_P(Duty, Operation, ::testing::Values(
    OpCase{"B50", model2, duty(1, 50), "63 80", L::ChBDuty, "Chan B duty     : 50.0"},
    OpCase{"B25", model2, duty(1, 25), "63 40", L::ChBDuty, "Chan B duty     : 25.0"},
    OpCase{"B0", model2, duty(1, 0), "63 01", L::ChBDuty, "Chan B duty     : 0.0"},
    OpCase{"B100", model2, duty(1, 100), "63 FE", L::ChBDuty, "Chan B duty     : 100.0"},
    OpCase{"B120ShowsWhatWasAsked", model2, duty(1, 120), "63 FE", L::ChBDuty, "Chan B duty     : 120.0"},
    OpCase{"BUnconvertedShowsNothing", model2, duty(1, 25, false), "63 40", L::ChBDuty, ""},
    OpCase{"A50", model2, duty(0, 50), "43 10", L::ChADuty, "Chan A duty     : 50.0"},
    OpCase{"A10", model2, duty(0, 10), "43 03", L::ChADuty, "Chan A duty     : 10.0"},
    OpCase{"A1", model2, duty(0, 1), "43 01", L::ChADuty, "Chan A duty     : 1.0"},
    OpCase{"A99", model2, duty(0, 99), "43 1F", L::ChADuty, "Chan A duty     : 99.0"},
    OpCase{"AUnconverted100", model2, duty(0, 100, false), "43 20", L::ChADuty, "Chan A duty     : 100.0"},
    OpCase{"Model4_49_9", model4, duty(0, 49.9), "43 40", L::ChADuty, "Chan A duty     : 49.9"},
    OpCase{"Model4_50", model4, duty(0, 50), "43 40", L::ChADuty, "Chan A duty     : 50.0"},
    OpCase{"Model4_50_1", model4, duty(0, 50.1), "43 3E", L::ChADuty, "Chan A duty     : 50.1"},
    OpCase{"Model4_25", model4, duty(0, 25), "43 6C", L::ChADuty, "Chan A duty     : 25.0"},
    OpCase{"Model4_60", model4, duty(0, 60), "43 2C", L::ChADuty, "Chan A duty     : 60.0"},
    OpCase{"Model4_75", model4, duty(0, 75), "43 12", L::ChADuty, "Chan A duty     : 75.0"},
    OpCase{"Model4_5", model4, duty(0, 5), "43 7B", L::ChADuty, "Chan A duty     : 5.0"},
    OpCase{"Model4_95", model4, duty(0, 95), "43 03", L::ChADuty, "Chan A duty     : 95.0"},
    OpCase{"Model4Level100", model4, duty(0, 100, false), "43 64", L::ChADuty, "Chan A duty     : 100.0"},
    OpCase{"Model4Level0", model4, duty(0, 0, false), "43 00", L::ChADuty, "Chan A duty     :  "},
    OpCase{"OtherChannel", model2, duty(2, 50), "", L::ChADuty, ""}));

// The adjusted offset is 127 minus the rounded share of 127: 10 percent is 12.7, rounded to 13,
// which leaves 114 or 72. Unadjusted, 100 goes out as it is, 64. Holding channel A high takes
// other commands on model 4 than on model 2, and there the order is wave, duty, then frequency.
// chanLow acts on channel B even when asked for channel 0.
INSTANTIATE_TEST_SUITE_P(OffsetWaveLevels, Operation, ::testing::Values(
    OpCase{"Offset0", model2, offset(0), "4F 7F", L::ChADuty, ""},
    OpCase{"Offset50", model2, offset(50), "4F 3F", L::ChADuty, ""},
    OpCase{"Offset100", model2, offset(100), "4F 00", L::ChADuty, ""},
    OpCase{"Offset10", model2, offset(10), "4F 72", L::ChADuty, ""},
    OpCase{"Offset25", model2, offset(25), "4F 5F", L::ChADuty, ""},
    OpCase{"Offset75", model2, offset(75), "4F 20", L::ChADuty, ""},
    OpCase{"Offset99", model2, offset(99), "4F 01", L::ChADuty, ""},
    OpCase{"OffsetLevel100", model2, offset(100, false), "4F 64", L::ChADuty, ""},
    OpCase{"Sine", model2, [](FGen &g) { EXPECT_TRUE(g.setWave(0, true)); }, "77 00", L::ChAWave,
           "Chan A wave     : sine"},
    OpCase{"SquareUnshown", model2, [](FGen &g) { EXPECT_TRUE(g.setWave(1, false)); }, "77 01", L::ChAWave, ""},
    OpCase{"BHigh", model2,
           [](FGen &g) { EXPECT_TRUE(g.chanHigh(1)); },
           "63 01 6E 00 00 00", L::ChBDuty, "Chan B duty     :  "},
    OpCase{"AHighModel2", model2, [](FGen &g) { EXPECT_TRUE(g.chanHigh(0)); }, "4E 00 00 00 43 FF", L::ChADuty,
           "Chan A duty     :  "},
    OpCase{"AHighModel4", model4, [](FGen &g) { EXPECT_TRUE(g.chanHigh(0)); }, "77 01 43 00 4E 4C CC CC CD",
           L::ChAWave, "Chan A wave     :  "},
    OpCase{"BLowWhateverTheChannel", model2, [](FGen &g) { EXPECT_TRUE(g.chanLow(0)); }, "63 00 6E 00 00 00",
           L::ChBDuty, ""}));

// ---- Waits on the engine's clock ----

TEST_F(EngineTest, CyclesBecomeMilliseconds)
{
    FGen f(&dio, "", &ui, &clock);
    f.runSingle(1000, -10);
    EXPECT_EQ(clock.nowUs(), 10000);
    f.runSingle(2000, -1); // half a millisecond is raised to one
    // Its 4 bytes take 2.08 ms on the line, so the step ends when they have
    // left, and counts as late; the program time is the step's own.
    EXPECT_EQ(clock.nowUs(), 10000 + (4 * platform::serial::byteNs + 999) / 1000);
    EXPECT_EQ(f.elapsedMs(), 11);
    EXPECT_EQ(f.outcome().lateSteps, 1u);
}

/// A steady clock's time, as an engine on a busy machine sees it: every
/// wait ends `lateUs` after its deadline.
class LateClock : public Clock {
public:
    explicit LateClock(std::int64_t lateUs) : lateUs(lateUs) {}
    std::int64_t nowUs() override { return now; }
    void waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs) override
    {
        if (waker.generation() == seen)
            now = std::max<std::int64_t>(now, deadlineUs < 0 ? now + 3600000000LL : deadlineUs + lateUs);
    }

private:
    const std::int64_t lateUs;
    std::int64_t now = 0;
};

TEST_F(EngineTest, AStepIsLateOnTheLineOnlyWhenItsOwnBytesOutlastItsDwell)
{
    const struct {
        const char *name;
        const char *program;
        std::int64_t wakesLateUs;
        unsigned late;
    } cases[] = {
        // 4 bytes (2.1 ms) in each 1 ms step outlast it, on any machine.
        {"BytesThatOutlastTheirSteps", "dwell 0.001\n1000\n2000\n3000\n", 0, 3},
        {"BytesThatOutlastTheirStepsOnABusyMachine", "dwell 0.001\n1000\n2000\n3000\n", 12000, 3},
        // An engine that wakes later than a whole step is held up, but the
        // 4 bytes of its 10 ms steps are no fault of the line's.
        {"BytesThatFitTheirStepsOnABusyMachine", "dwell 0.01\n1000\n2000\n3000\n", 12000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LateClock clock(c.wakesLateUs);
        prepare(c.program, &clock);
        runPrepared();
        ASSERT_EQ(fGen->outcome().error, "");
        EXPECT_EQ(fGen->outcome().lateSteps, c.late);
    }
}

TEST(InProcessLine, ItsWritesTakeTheLinesTimeAndTheEngineAddsNoMore)
{
    // A generator in the process, paced as the line: 21 steps of 10 bytes
    // (5.2 ms on the line) that dwell 1 ms. Its writes take the line's time
    // in real time; the engine's own clock must not count that time again,
    // or the run plays at 1.6 times the line.
    GenSimOptions opt;
    opt.inProcess = true;
    auto sim = startEmulator(opt);
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    ASSERT_TRUE(dio.readID());
    UI ui;
    Recorder rec;
    ui.setRunDlg(&rec);
    ManualClock clock;
    FGen f(&dio, "dwell 0.001\nvgate 1 0 50\nsweep 1000 1020 1", &ui, &clock);
    const auto began = std::chrono::steady_clock::now();
    f.start();
    f.join();
    ASSERT_EQ(f.outcome().error, "");
    const double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(realMs, 21 * 10 * platform::serial::byteNs / 1e6) << "the writes took no line time";
    EXPECT_LT(clock.nowUs(), 40000) << "the engine counted the line's time on top of the writes";
    EXPECT_EQ(f.outcome().lateSteps, 21u);
}

struct RemainCase {
    const char *name;
    std::string program;
    std::vector<std::string> remaining; // every remaining time shown, in order
};

void PrintTo(const RemainCase &c, std::ostream *os)
{
    *os << c.name;
}

class RemainingTime : public EngineTest, public ::testing::WithParamInterface<RemainCase> {};

// The display is refreshed every 5 s of program time: at 0, 5000 and 10000
// ms of a 10.4 or 10.6 s step.
TEST_P(RemainingTime, IsRoundedToTheNearestSecond)
{
    run(GetParam().program, &clock);
    std::vector<std::string> shown;
    for (const std::string &t : rec.starting("Time       total: 0h"))
        if (t.find("remaining: ") != std::string::npos)
            shown.push_back(t.substr(t.find("remaining: ") + 11));
    EXPECT_EQ(shown, GetParam().remaining);
}

// With 10.6 s the display finds 10.6, 5.6 and 0.6 s left and shows 11, 6 and 1. With 10.4 s it
// finds 10.4, 5.4 and 0.4 s and shows 10, 5 and 0. Cutting the fraction would fail the first case,
// and always rounding up the second.
INSTANTIATE_TEST_SUITE_P(Table, RemainingTime, ::testing::Values(
    RemainCase{"SixTenthsRoundUp", "dwell 10.6\n1000", {"0h0m11s", "0h0m6s", "0h0m1s"}},
    RemainCase{"FourTenthsRoundDown", "dwell 10.4\n1000", {"0h0m10s", "0h0m5s", "0h0m0s"}}));

TEST_F(EngineTest, StepsStretchedByTheirCommandsRefreshTheTimeAtItsProgramTime)
{
    // 10 bytes (5.2 ms on the line) in each 1 ms step: the steps last 5.2
    // ms, but each counts 1 ms of program time, and the time shown follows that.
    struct Watch : Recorder {
        FGen *engine = nullptr;
        std::vector<std::int64_t> at; // the program time of each time shown
        void setLabel(Label which, const char *text) override
        {
            Recorder::setLabel(which, text);
            if (engine != nullptr && std::string(text).rfind("Time       total:", 0) == 0)
                at.push_back(engine->elapsedMs());
        }
    } watch;
    ui.setRunDlg(&watch);
    FGen &f = prepare("dwell 0.001\nvgate 1 0 50\nsweep 1000 7999 1", &clock);
    watch.engine = &f;
    runPrepared();
    // Shown at the start, then every 5 s of program time: in the step that reaches 5 s.
    const auto refresh = std::find_if(watch.at.begin(), watch.at.end(), [](std::int64_t ms) { return ms > 0; });
    ASSERT_NE(refresh, watch.at.end());
    EXPECT_EQ(*refresh, 4999) << ::testing::PrintToString(watch.at);
}

TEST_F(EngineTest, TheTimeDisplayCountsHoursMinutesAndSeconds)
{
    FGen &f = prepare("dwell 3723\n1000", &clock);
    // Stops the run almost at once, as only the first display of the time is of interest; 3723 s
    // are 1h2m3s.
    clock.at(1, [&] { f.done = true; });
    runPrepared();
    const std::vector<std::string> times = rec.starting("Time");
    EXPECT_NE(std::find(times.begin(), times.end(), "Time       total: 1h2m3s       remaining: 1h2m3s"), times.end());
}

} // namespace
