// The engine's time: the time display and its total, Pause, Hold, Skip and
// Stop on the engine's own clock, and steps in real time.

#include "EngineFixture.h"
#include "run/Timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// ---- Time estimate and display ----

TEST_F(EngineTest, TheRunPassKeepsTheDwellOfTheTestPass)
{
    FGen &f = run("1000\ndwell 5", &clock);
    EXPECT_EQ(f.outcome().totalMs, 180000);
    EXPECT_EQ(f.elapsedMs(), 5001); // the 1 ms start step, then 5 s
    // In real time the start step lasts as long as its bytes take on the line.
    EXPECT_EQ(clock.nowUs(), 5000000 + startLineUs);
}

TEST_F(EngineTest, TimeDisplayShowsTotalAndRemaining)
{
    run("dwell 2\n1000\n1000\n1000 1000", &clock);
    const std::vector<std::string> times = rec.starting("Time       total: 0h");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), "Time       total: 0h0m8s       remaining: 0h0m8s");
    EXPECT_EQ(times[1], "Time       total: 0h0m8s       remaining: 0h0m3s");
}

// What the test pass's sum of dwells leaves out, and a plan of the text knows.
struct PlannedCase {
    const char *name;
    std::string text;
    const char *total; // as the time display shows it
};

void PrintTo(const PlannedCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlannedTotal : public EngineTest, public ::testing::WithParamInterface<PlannedCase> {};

TEST_P(PlannedTotal, TheTimeDisplayTellsTheEndThatTheRunReaches)
{
    TimelinePlanner planner;
    dio.readID();
    const Timeline plan = planner.plan(GetParam().text, dio.model());
    ASSERT_TRUE(plan.passed) << plan.error;
    FGen &f = prepare(GetParam().text, &clock);
    f.setPlannedTotal(plan.endMs);
    runPrepared();
    EXPECT_EQ(f.elapsedMs(), plan.endMs); // the plan's end is the run's
    EXPECT_TRUE(f.outcome().totalKnown);
    EXPECT_EQ(f.outcome().totalMs, plan.endMs);
    const std::vector<std::string> times = rec.starting("Time       total: 0h");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front().substr(0, 26), std::string("Time       total: ") + GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Table, PlannedTotal, ::testing::Values(
    PlannedCase{"pause", "dwell 2\n1000\npause 3\n2000\n", "0h0m7s  "},
    PlannedCase{"repeat", "dwell 0.5\nrepeat 2\n1000 1200 1400\ndwell 1\n800\ndwell 0.5\nend repeat\n", "0h0m5s  "},
    PlannedCase{"cdwell", "1000\ncdwell 3000\n2000\n", "0h0m4s  "}),
    [](const ::testing::TestParamInfo<PlannedCase> &i) { return std::string(i.param.name); });

TEST_F(EngineTest, CyclesHideTheTimeForTheWholeRun)
{
    FGen &f = run("1000\n2000\ncdwell 3", &clock);
    EXPECT_FALSE(f.outcome().totalKnown);
    EXPECT_TRUE(rec.starting("Time       total: 0h").empty());
    EXPECT_EQ(f.elapsedMs(), 1 + 3 + 1); // three periods of 1000 Hz, then of 2000 Hz (1.5 ms, cut)
}

TEST_F(EngineTest, SlowStepsShowAndHighlightTheirStatement)
{
    run("dwell 1\n1000\n2000 # x\n3000", &clock);
    EXPECT_EQ(rec.starting("select"), (std::vector<std::string>{"select 9-13", "select 15-23", "select 25-525",
                                                                "select 0-0"}));
    EXPECT_EQ(rec.starting("Chan A frequency: 1"), std::vector<std::string>{"Chan A frequency: 1000.00 HZ"});
    EXPECT_EQ(rec.label(DisplayTarget::Status), "Status          : stopped");
}

TEST_F(EngineTest, FastStepsOnlyMarkTheChannelAsChanging)
{
    run("dwell 0.299\n1000 2000 3000", &clock);
    EXPECT_EQ(rec.starting("Chan A frequency: "),
              (std::vector<std::string>{"Chan A frequency:  ", "Chan A frequency:  ", "Chan A frequency: fast changing",
                                        "Chan A frequency:  ", "Chan A frequency: "}));
    EXPECT_EQ(rec.starting("select"), std::vector<std::string>{"select 0-0"}); // doneRun's only
}

TEST_F(EngineTest, WithoutAGeneratorTheProgramStillRunsAndSendsNothing)
{
    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    startEmulator(silent);
    FGen &f = run("dwell 1\n1000\n2000", &clock);
    // Three tries to identify it; after them the closed link drops everything.
    const std::string threeTries = resetHex + " 78 " + resetHex + " 78 " + resetHex + " 78";
    EXPECT_EQ(wireFor(threeTries), threeTries);
    EXPECT_EQ(f.elapsedMs(), 2001);
    EXPECT_EQ(rec.starting("Chan A frequency: 2").size(), 1u);
}

// ---- Pause, Hold, Skip and Stop, on the engine's own clock ----

TEST_F(EngineTest, PauseStopsTheClockAndChannelB)
{
    FGen &f = prepare("dwell 10\n1000", &clock);
    clock.at(4001, [&] { f.pause = true; });
    clock.at(34001, [&] { f.pause = false; });
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1 63 00 6E 00 00 00 63 01 6E 00 00 00");
    EXPECT_EQ(rec.starting("Status          : "),
              (std::vector<std::string>{"Status          : running", "Status          : Paused",
                                        "Status          : Running", "Status          : stopped"}));
    EXPECT_EQ(clock.nowUs(), 40000000 + startLineUs); // 6 s after the release
    EXPECT_EQ(f.elapsedMs(), 10001);
}

TEST_F(EngineTest, HoldStretchesTheStepUntilReleased)
{
    FGen &f = prepare("dwell 2\n1000\n2000", &clock);
    clock.at(1001, [&] { f.hold = true; });
    clock.at(9001, [&] { f.hold = false; });
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1 4E 00 53 E3");
    EXPECT_EQ(clock.nowUs(), 11001000);
    EXPECT_EQ(f.elapsedMs(), 4001);
}

TEST_F(EngineTest, SkipEndsTheStepAndCountsItWhole)
{
    FGen &f = prepare("dwell 60\n1000\n2000", &clock);
    clock.at(10001, [&] { f.skip = true; });
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1 4E 00 53 E3");
    EXPECT_EQ(clock.nowUs(), 70001000);
    EXPECT_EQ(f.elapsedMs(), 120001);
    const std::vector<std::string> times = rec.starting("Time       total: 0h2m0s");
    EXPECT_NE(std::find(times.begin(), times.end(), "Time       total: 0h2m0s       remaining: 0h1m0s"), times.end());
}

TEST_F(EngineTest, SkipDuringAPauseLeavesChannelBOffUntilTheNextStep)
{
    FGen &f = prepare("dwell 10\n1000\n2000", &clock);
    clock.at(5001, [&] { f.pause = true; });
    clock.at(6001, [&] { // as the window's Skip
        f.pause = false;
        f.hold = false;
        f.skip = true;
    });
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1 63 00 6E 00 00 00 4E 00 53 E3 63 01 6E 00 00 00");
    EXPECT_EQ(clock.nowUs(), 16001000);
    EXPECT_EQ(f.elapsedMs(), 20001);
}

TEST_F(EngineTest, StopEndsTheRunAndRestsTheGenerator)
{
    FGen &f = prepare("dwell 60\n1000\n2000", &clock);
    clock.at(3001, [&] { f.done = true; });
    runPrepared();
    EXPECT_EQ(programBytes(), "4E 00 29 F1");
    EXPECT_EQ(clock.nowUs(), 3001000);
    EXPECT_TRUE(ended());
    EXPECT_EQ(rec.all().back(), "finished");
}

TEST_F(EngineTest, ALinkThatFailsEndsTheRun)
{
    FGen &f = prepare("dwell 1\n1000\n2000\n3000", &clock);
    clock.at(1500, [&] { sim->vanish(); });
    runPrepared();
    EXPECT_EQ(f.outcome().linkError, platform::serial::deviceGone);
    EXPECT_EQ(clock.nowUs(), 1500000); // the waiting engine saw the port go at once
    EXPECT_TRUE(ended());
    EXPECT_EQ(rec.all().back(), "finished");
}

// ---- In real time ----

TEST_F(EngineTest, StepsKeepTheirLengthInRealTime)
{
    prepare("dwell 0.2\n1000 2000 3000", nullptr);
    runPrepared();
    wireEndingWith(restHex);
    std::vector<GenCommand> words;
    for (const GenCommand &c : sim->commands())
        if (c.bytes[0] == 'N' && c.bytes != hex("4E 00 00 00"))
            words.push_back(c);
    ASSERT_EQ(words.size(), 3u);
    // The times are when the emulator read each word, so a loaded machine moves
    // them by tens of milliseconds; the band still catches a dwell in the wrong
    // unit or on the wrong clock. The exact times are the injected clock's tests.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(words[i].at - words[i - 1].at).count();
        EXPECT_GT(ms, 100);
        EXPECT_LT(ms, 500);
    }
}

TEST_F(EngineTest, StopActsAtOnceDuringALongDwell)
{
    FGen &f = prepare("dwell 60\n1000", nullptr);
    f.start();
    // The reset, setXtal's reset, identify and reset, the seven starting commands
    // (channel B off among them) and the step's word.
    const std::size_t stepPlaying = 1 + 3 + 7 + 1;
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    f.done = true;
    ASSERT_TRUE(sim->waitForCommands(stepPlaying + 4, 5000)); // the resting commands
    const double ms = std::chrono::duration<double, std::milli>(sim->commands().back().at - t0).count();
    f.join();
    EXPECT_LT(ms, 500); // about 1 ms on an idle machine; the dwell had 60 s left
    EXPECT_EQ(programBytes(), "4E 00 29 F1");
}

TEST_F(EngineTest, APulledAdapterEndsALongDwellWithinASecond)
{
    FGen &f = prepare("dwell 60\n1000", nullptr);
    f.start();
    ASSERT_TRUE(sim->waitForCommands(3 + 1 + 7 + 1, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    sim->vanish();
    f.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(f.outcome().linkError, platform::serial::deviceGone);
    EXPECT_TRUE(ended());
}

TEST(TimeText, HoursMinutesSeconds)
{
    char buf[40];
    for (const auto &[secs, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "0h0m0s"}, {59, "0h0m59s"}, {3723, "1h2m3s"}, {2147480, "596h31m20s"}}) {
        FGen::millis2HourStr(secs, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), text);
    }
}

} // namespace
