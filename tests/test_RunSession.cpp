// One run from the identity query to the resting commands, as the window and
// zelt-run both start and steer it, against the emulator.

#include "EngineFixture.h"
#include "run/RunSession.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(session.state(), RunSession::State::idle);
    ASSERT_TRUE(session.identify());
    EXPECT_STREQ(session.model().devName, "Tarnix");
    std::vector<RunOutcome> ends; // heard on the engine's thread, read after join()
    session.onEnd([&](const RunOutcome &o) { ends.push_back(o); });
    session.logSteps(100);
    session.start("dwell 0.05\n1000\n2000", nullptr, 7);
    session.join();
    EXPECT_EQ(session.state(), RunSession::State::ended);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].runId, 7u);
    EXPECT_GE(ends[0].elapsedMs, 100);
    const RunOutcome o = session.outcome();
    EXPECT_TRUE(o.testPassed);
    EXPECT_FALSE(o.programError);
    EXPECT_EQ(o.linkError, 0);
    EXPECT_TRUE(o.totalKnown);
    EXPECT_EQ(o.totalMs, 100);
    // The run's own check told the total before the run pass began.
    ASSERT_TRUE(session.checked().has_value());
    EXPECT_EQ(session.checked()->totalMs, 100);
    const RunLog &log = *session.log();
    EXPECT_EQ(log.last().line, 0u); // the rest, last
    // The log keeps each step with the time it went out, as its CSV writes it.
    std::vector<PlayedStep> played;
    log.forEachSent([&](const PlayedStep &s) { played.push_back(s); });
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[2].line, 2u);
    EXPECT_EQ(played[3].line, 3u);
    EXPECT_GE(played[3].timeMs - played[2].timeMs, 50);
    EXPECT_FALSE(log.cut());
    const std::string csv = log.csv();
    EXPECT_EQ(csv.rfind("t_ms,channel,frequency_hz,duty_pct,wave,line\n", 0), 0u) << csv;
    EXPECT_NE(csv.find(",A,2000,50,square,3\n"), std::string::npos) << csv;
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

TEST_F(RunSessionTest, ALogKeepsWhatItMayAndSaysItWasCut)
{
    RunSession session(dio, ui);
    session.identify();
    std::vector<PlayedStep> sent; // heard on the engine's thread, read after join()
    session.logSteps(2, [&](const PlayedStep &s) { sent.push_back(s); });
    session.start("dwell 0.01\n1000\n2000\n3000");
    session.join();
    EXPECT_EQ(session.log()->size(), 2u);
    EXPECT_TRUE(session.log()->cut());
    // Every step still went to the writer, in the time it went out.
    ASSERT_GE(sent.size(), 5u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].timeMs, sent[i - 1].timeMs);
}

TEST_F(RunSessionTest, ItsStateFollowsTheUsersCommands)
{
    RunSession session(dio, ui);
    session.identify();
    session.start("dwell 60\n1000");
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(session.state(), RunSession::State::running);
    session.toggleHold();
    EXPECT_EQ(session.state(), RunSession::State::held);
    session.toggleHold();
    session.togglePause();
    EXPECT_EQ(session.state(), RunSession::State::paused);
    session.stop();
    session.join();
    EXPECT_EQ(session.state(), RunSession::State::ended);
}

TEST_F(RunSessionTest, ACheckOnlySessionSendsNothingButItsQueries)
{
    const struct {
        const char *text;
        bool passed;
        std::int64_t totalMs;
    } cases[] = {
        {"dwell 2\n1000\n2000", true, 4000},
        {"1000\nfoo", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sim->clearLog();
        RunSession session(dio, ui);
        const RunOutcome o = session.checkOnly(c.text);
        EXPECT_EQ(o.testPassed, c.passed);
        if (c.passed) {
            EXPECT_TRUE(o.totalKnown);
            EXPECT_EQ(o.totalMs, c.totalMs);
        } else {
            EXPECT_EQ(o.errorLine, 2u);
        }
        EXPECT_TRUE(session.model().found);
        EXPECT_EQ(session.state(), RunSession::State::ended);
        // Only resets and identity queries went out: nothing was played.
        const std::vector<u8> got = sim->received();
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](u8 b) { return b == 0 || b == 't' || b == 'x'; }))
            << hexText(got);
    }
    // Against a model given, not even that.
    sim->clearLog();
    RunSession dry(dio, ui);
    const GeneratorModel model = GeneratorModel::fromDigits('2', '1', '0');
    EXPECT_TRUE(dry.checkOnly("dwell 1\n1000", &model).testPassed);
    EXPECT_TRUE(sim->received().empty()) << hexText(sim->received());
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
