// One run from the identity query to the resting commands, as the window and
// zelt-run both start and steer it, against the emulator.

#include "EngineFixture.h"
#include "run/RunProgress.h"
#include "run/RunSession.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

class RunSessionTest : public EngineTest {
protected:
    /// Waits, with a deadline, for `done`.
    template <class P>
    static bool within(int ms, P done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(RunSessionTest, PlaysAProgramAndSaysHowItWent)
{
    RunSession session(dio, ui);
    ASSERT_TRUE(session.identify());
    EXPECT_STREQ(session.model().devName, "Tarnix");
    RunProgress steps;
    session.start("dwell 0.05\n1000\n2000", &steps);
    session.join();
    const RunOutcome o = session.outcome();
    EXPECT_TRUE(o.testPassed);
    EXPECT_FALSE(o.programError);
    EXPECT_EQ(o.linkErrno, 0);
    EXPECT_TRUE(o.totalKnown);
    EXPECT_EQ(o.totalMs, 100);
    // The run's own check told the total before the run pass began.
    ASSERT_TRUE(session.checked().has_value());
    EXPECT_EQ(session.checked()->totalMs, 100);
    EXPECT_EQ(steps.last().line, 0u); // the rest, last
    const std::string wire = wireEndingWith(restHex);
    EXPECT_NE(wire.find(startHex + " 4E 00 29 F1 4E 00 53 E3 " + restHex), std::string::npos) << wire;
}

TEST_F(RunSessionTest, SaysWhenNoGeneratorAnswersOrThePortFails)
{
    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    startEmulator(silent);
    RunSession quiet(dio, ui);
    EXPECT_FALSE(quiet.identify());
    EXPECT_EQ(quiet.portError(), 0); // the run may still go on
    EXPECT_FALSE(quiet.model().found);

    dio.setPort("/dev/zelt-none");
    RunSession missing(dio, ui);
    EXPECT_FALSE(missing.identify());
    EXPECT_EQ(missing.portError(), ENOENT);
}

TEST_F(RunSessionTest, ReportsAProgramErrorAsAnOutcome)
{
    RunSession session(dio, ui);
    session.identify();
    session.start("1000\nfoo");
    session.join();
    EXPECT_FALSE(session.outcome().testPassed);
    EXPECT_TRUE(session.outcome().programError);
    EXPECT_EQ(rec.label(DisplayTarget::ErrorArea).rfind("ERROR: foo\nnear line 2:", 0), 0u);
}

TEST_F(RunSessionTest, TheUsersCommandsActAtOnce)
{
    RunSession session(dio, ui);
    session.identify();
    sim->clearLog();
    session.start("dwell 60\n1000\n2000\n3000");
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    session.toggleHold();
    EXPECT_TRUE(within(2000, [&] { return rec.label(DisplayTarget::Status) == "Status          : Hold"; }));
    session.togglePause(); // not while holding
    EXPECT_FALSE(session.paused());
    session.toggleHold();
    session.togglePause();
    EXPECT_TRUE(session.paused());
    // Channel B goes off once the engine pauses its dwell (and a dwell that
    // begins takes back a Skip given before it).
    EXPECT_TRUE(sim->waitForTail(hex("63 00 6E 00 00 00"), 5000)) << hexText(sim->received());
    session.toggleSkip(); // a Skip ends the Pause and goes on to the next frequency
    EXPECT_FALSE(session.paused());
    // The next word after the Pause (with channel B back on before or after it).
    EXPECT_TRUE(sim->waitForBytes(
        [](const std::vector<u8> &b) {
            const std::string h = hexText(b);
            const std::size_t off = h.find("63 00 6E 00 00 00");
            return off != std::string::npos && h.find("4E 00 53 E3", off) != std::string::npos;
        },
        5000))
        << hexText(sim->received());
    const auto t0 = std::chrono::steady_clock::now();
    session.stop();
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
    session.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(RunSessionTest, EndingTheSessionStopsItsRunAtRest)
{
    {
        RunSession session(dio, ui);
        session.identify();
        session.start("dwell 60\n1000");
        ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    }
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
}

} // namespace
