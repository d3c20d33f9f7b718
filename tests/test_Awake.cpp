// The computer kept awake while a program plays, and a sleep that comes all
// the same: the generator rests first. logind cannot run here, so a
// stand-in of the test's own answers for it on a private bus (a real
// dbus-daemon); everything else is the real program.

#include "EngineFixture.h"
#include "PrivateLogind.h"
#include "Process.h"
#include "run/RunSession.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Found by gtest beside the type, in the global namespace.
[[maybe_unused]] static void PrintTo(RunActivity a, std::ostream *os)
{
    *os << (a == RunActivity::playing ? "playing" : a == RunActivity::idle ? "idle" : "ended");
}

namespace {

using namespace std::chrono;

template <class P>
bool within(int ms, P done)
{
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!done()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

class Awake : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"zelt-run", "zelt-guard"})
            std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/" + name, tmp / name);
        sim = startEmulator();
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(logind.ready);
    }

    Process run(const std::string &text, std::vector<std::string> more = {})
    {
        std::ofstream(tmp / "p.frq") << text;
        std::vector<std::string> args = {"--port", sim->path()};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(tmp / "p.frq");
        return Process(tmp / "zelt-run", args, false, {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address}});
    }

    TempDir tmp;
    PrivateLogind logind{tmp.path()};
    std::unique_ptr<GenSim> sim;
};

TEST_F(Awake, TheRunPassHoldsBothInhibitorsAndLetsThemGoAtItsEnd)
{
    Process p = run("dwell 0.3\n1000\n2000\n");
    EXPECT_TRUE(logind.hears({"inhibit sleep delay Zelt", "inhibit sleep:idle block Zelt"}));
    EXPECT_EQ(p.finish(0, 10000), 0) << p.err;
    EXPECT_TRUE(logind.hears({"release sleep delay", "release sleep:idle block"}));
    EXPECT_EQ(p.err.find("sleep"), std::string::npos) << p.err;
}

TEST_F(Awake, ARunThatFailsItsCheckLetsTheDelayGoAndNeverBlocks)
{
    Process p = run("dwell 0.3\nnosuchword\n");
    EXPECT_EQ(p.finish(0, 10000), 1) << p.err;
    EXPECT_TRUE(logind.hears({"inhibit sleep delay Zelt", "release sleep delay"}));
    EXPECT_EQ(std::count(logind.heard.begin(), logind.heard.end(), "inhibit sleep:idle block Zelt"), 0);
}

TEST_F(Awake, ASleepEndsTheRunnersRunWithTheGeneratorAtRest)
{
    Process p = run("dwell 60\n1000\n2000\n");
    ASSERT_TRUE(logind.hears({"inhibit sleep delay Zelt", "inhibit sleep:idle block Zelt"}));
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    logind.sleep();
    // The sleep waits for the generator's rest: the delay is let go after it.
    EXPECT_TRUE(logind.hears({"sent sleep", "release sleep delay"}));
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    EXPECT_EQ(p.finish(0, 5000), 4);
    EXPECT_NE(p.err.find("zelt-run: the computer went to sleep: the run was ended, with the generator at rest\n"),
              std::string::npos)
        << p.err;
}

TEST_F(Awake, WithoutLogindTheRunSaysSoOnceAndPlays)
{
    std::ofstream(tmp / "p.frq") << "dwell 0.05\n1000\n";
    // A bus where nobody answers for logind.
    Process p(tmp / "zelt-run", {"-v", "--port", sim->path(), tmp / "p.frq"}, false,
              {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + tmp / "nobus"}});
    EXPECT_EQ(p.finish(0, 10000), 0) << p.err;
    const std::string said = "zelt-run: the computer may sleep during the run: no logind";
    EXPECT_NE(p.err.find(said), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find(said), p.err.rfind(said)) << p.err;
}

TEST_F(Awake, WithoutLogindAProgramThatNeverPlaysSaysNothingOfSleep)
{
    std::ofstream(tmp / "p.frq") << "1000\nfoo\n";
    Process p(tmp / "zelt-run", {"-v", "--port", sim->path(), tmp / "p.frq"}, false,
              {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + tmp / "nobus"}});
    EXPECT_EQ(p.finish(0, 10000), 1) << p.err;
    EXPECT_NE(p.err.find("ERROR: foo"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("may sleep"), std::string::npos) << p.err;
}

// ---- When the engine lets the computer sleep, on its own clock ----

struct Steering {
    const char *name;
    const char *flag; // "pause" or "hold"
    std::int64_t onMs, offMs;
    std::vector<std::pair<RunActivity, std::int64_t>> heard; // and when, in ms of the clock
};

void PrintTo(const Steering &s, std::ostream *os)
{
    *os << s.name;
}

class Activity : public EngineTest, public ::testing::WithParamInterface<Steering> {};

TEST_P(Activity, IsIdleOnlyWhileHoldingOrAfterAMinutesPause)
{
    FGen &f = prepare("dwell 10\n1000\n2000", &clock);
    std::vector<std::pair<RunActivity, std::int64_t>> heard;
    f.onActivity([&](RunActivity a) { heard.emplace_back(a, clock.nowUs() / 1000); });
    Flag &flag = std::string(GetParam().flag) == "pause" ? f.pause : f.hold;
    clock.at(GetParam().onMs, [&] { flag = true; });
    clock.at(GetParam().offMs, [&] { flag = false; });
    runPrepared();
    EXPECT_EQ(heard, GetParam().heard);
}

const std::int64_t startMs = startLineUs / 1000;

INSTANTIATE_TEST_SUITE_P(
    Table, Activity,
    ::testing::Values(
        // 20 s of steps after the starting state, and the pause on top.
        Steering{"ShortPause", "pause", 4001, 34001, {{RunActivity::playing, 0}, {RunActivity::ended, 50000 + startMs}}},
        Steering{"LongPause",
                 "pause",
                 4001,
                 94001,
                 {{RunActivity::playing, 0},
                  {RunActivity::idle, 64001},
                  {RunActivity::playing, 94001},
                  {RunActivity::ended, 110000 + startMs}}},
        Steering{"Hold",
                 "hold",
                 1001,
                 30001,
                 {{RunActivity::playing, 0},
                  {RunActivity::idle, 10000 + startMs}, // the step played out, then held
                  {RunActivity::playing, 30001},
                  {RunActivity::ended, 40001}}}),
    [](const ::testing::TestParamInfo<Steering> &i) { return std::string(i.param.name); });

// The window's run, through the session it plays in: a sleep holds it, and
// it goes on when the user lets it, with the generator as it was.
class AwakeSession : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(logind.ready);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address.c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    TempDir tmp;
    PrivateLogind logind{tmp.path()};
};

TEST_F(AwakeSession, ASleepRestsTheGeneratorAndHoldsTheRunUntilTheUserGoesOn)
{
    RunSession session(dio, ui);
    std::mutex mu;
    std::vector<std::string> notes;
    session.onNote([&](RunNote, const std::string &t) {
        std::lock_guard<std::mutex> lock(mu);
        notes.push_back(t);
    });
    ASSERT_TRUE(session.identify());
    session.start("dwell 60\nduty 30\n1000\n");
    ASSERT_TRUE(logind.hears({"inhibit sleep delay Zelt", "inhibit sleep:idle block Zelt"}));
    ASSERT_TRUE(within(5000, [&] { return sim->state().aWord == 0x29F1; }));
    const GenState playing = sim->state();
    logind.sleep();
    EXPECT_TRUE(logind.hears({"sent sleep", "release sleep delay", "release sleep:idle block"}));
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    EXPECT_TRUE(session.engine()->hold);
    logind.wake();
    EXPECT_TRUE(logind.hears({"sent wake", "inhibit sleep delay Zelt"}));
    EXPECT_TRUE(within(5000, [&] {
        std::lock_guard<std::mutex> lock(mu);
        // 0 s, or 1 or 2 on a loaded machine: the steps between sleep and wake take their time.
        unsigned seconds = 99;
        return !notes.empty() &&
               std::sscanf(notes.back().c_str(), "The computer slept for %u s; the run is on Hold", &seconds) == 1 &&
               seconds <= 2 && notes.back().size() == std::string("The computer slept for 0 s; the run is on Hold").size();
    }));
    // Still at rest until the user lets the run go on.
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 2000));
    ASSERT_NE(sim->state().bDuty, playing.bDuty); // the rest changed what the run goes back to
    session.toggleHold();
    EXPECT_TRUE(logind.hears({"inhibit sleep:idle block Zelt"}));
    ASSERT_TRUE(within(5000, [&] { return sim->state().bDuty == playing.bDuty; }));
    const GenState back = sim->state();
    EXPECT_EQ(back.aWord, playing.aWord);
    EXPECT_EQ(back.offset, playing.offset);
    EXPECT_EQ(back.bHigh, playing.bHigh);
    EXPECT_EQ(back.bLow, playing.bLow);
    EXPECT_EQ(back.aDuty, playing.aDuty);
    EXPECT_EQ(back.aWave, playing.aWave);
    EXPECT_EQ(back.bWord, playing.bWord);
    EXPECT_EQ(back.bDuty, playing.bDuty);
    session.stop();
    session.join();
    EXPECT_TRUE(logind.hears({"release sleep delay", "release sleep:idle block"}));
}

} // namespace
