// Where a run stands, as the window's cursor and the runner's progress line
// read it; and the log of what it sent.

#include "run/RunLog.h"
#include "run/RunProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

PlayedStep step(std::int64_t ms, double hz, unsigned int line)
{
    PlayedStep s;
    s.timeMs = ms;
    s.frequency = hz;
    s.line = line;
    return s;
}

TEST(RunProgress, StandsAtZeroBeforeTheFirstStep)
{
    const RunProgress run;
    EXPECT_FALSE(run.started());
    EXPECT_EQ(run.programMs(), 0);
    EXPECT_EQ(run.last(), PlayedStep());
}

TEST(RunProgress, CountsOnFromTheLastStepUnlessPaused)
{
    RunProgress run;
    run.stepPlayed(step(1000, 440, 2));
    run.stepPlayed(step(5000, 880, 3));
    EXPECT_TRUE(run.started());
    EXPECT_EQ(run.last(), step(5000, 880, 3));
    EXPECT_EQ(run.programMs(true), 5000); // a pause holds the program clock
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (run.programMs() < 5020 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(run.programMs(), 5020);
    EXPECT_EQ(run.programMs(true), 5000);
}

TEST(RunProgress, PassesEveryStepOnInOrder)
{
    std::vector<PlayedStep> heard;
    RunProgress run([&](const PlayedStep &s) { heard.push_back(s); });
    for (int i = 0; i < 5; ++i)
        run.stepPlayed(step(i * 10, 100 + i, 1));
    ASSERT_EQ(heard.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(heard[static_cast<std::size_t>(i)], step(i * 10, 100 + i, 1));
}

TEST(RunProgress, IsReadWhileTheEngineWrites)
{
    RunProgress run;
    std::atomic<bool> playing{true};
    std::thread engine([&] {
        for (int i = 1; i <= 20000; ++i)
            run.stepPlayed(step(i, i, static_cast<unsigned int>(i)));
        playing = false;
    });
    std::int64_t lastSeen = 0;
    bool ordered = true;
    while (playing) {
        const PlayedStep s = run.last();
        ordered = ordered && s.timeMs >= lastSeen && s.frequency == static_cast<double>(s.timeMs);
        lastSeen = s.timeMs;
    }
    engine.join();
    EXPECT_TRUE(ordered); // never a step torn between two writes
    EXPECT_EQ(run.last(), step(20000, 20000, 20000));
}

TEST(RunLog, GivesTheStepsAsSentWithTheShiftsASkipAndAPauseMade)
{
    RunLog log(10);
    const std::int64_t t0 = steadyNowUs();
    // Program time and when each left the port: the second step skipped
    // after 300 ms of its 1000, the third paused for 2 s before it went.
    const std::int64_t programMs[] = {0, 1000, 2000, 3000}, sentMs[] = {5, 305, 3305, 4305};
    for (int i = 0; i < 4; ++i) {
        PlayedStep s = step(programMs[i], 1000.0 * (i + 1), 1);
        s.leftUs = t0 + sentMs[i] * 1000;
        log.stepPlayed(s);
    }
    std::vector<std::int64_t> times;
    log.forEachSent([&](const PlayedStep &s) { times.push_back(s.timeMs); });
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 300, 3300, 4300}));
}

TEST(RunLog, KeepsEveryFieldOfAStepThatItsRowsAndLineShow)
{
    // The far ends of each field, as the log packs them.
    PlayedStep steps[4];
    steps[0].frequency = 0.123456789012;
    steps[0].duty = 33.3;
    steps[0].wave = 0;
    steps[0].line = 1;
    steps[1].channel = 1;
    steps[1].frequency = 12345678.9;
    steps[1].duty = 0.39215686;
    steps[1].line = (1u << 23) - 1;
    steps[2].channel = 1;
    steps[2].heldLow = true;
    steps[2].frequency = 0;
    steps[3].line = 0; // the rest at the end
    RunLog log(10);
    const std::int64_t t0 = steadyNowUs();
    for (int i = 0; i < 4; ++i) {
        steps[i].timeMs = 7 + i;
        steps[i].leftUs = t0 + (7 + i) * 1000;
        log.stepPlayed(steps[i]);
    }
    std::vector<PlayedStep> kept;
    log.forEachSent([&](const PlayedStep &s) { kept.push_back(s); });
    ASSERT_EQ(kept.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        PlayedStep want = steps[i];
        want.leftUs = kept[static_cast<std::size_t>(i)].leftUs; // not kept: the time is
        EXPECT_EQ(kept[static_cast<std::size_t>(i)], want) << i;
    }
    EXPECT_NE(log.csv().find(",B,12345678.9,0.392157,square,8388607\n"), std::string::npos) << log.csv();
}

} // namespace
