// The timeline of a program: the engine's own dry run, step by step.

#include "run/Timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

const GeneratorModel model2 = GeneratorModel::fromDigits('2', '1', '0');

TEST(Timeline, HoldsEveryStepWithItsTimeLineAndDuty)
{
    TimelinePlanner planner;
    const Timeline t = planner.plan("dwell 2\n1000\nwave a sine\nduty 10\n2000\nprogram b\n50", model2);
    EXPECT_TRUE(t.passed);
    EXPECT_EQ(t.cut, Timeline::Cut::none);
    // The steps give the shape on the wire: square from the start until
    // `wave a sine`, although the check has already gone through it.
    EXPECT_EQ(timelineCsvRows(t), "0,A,0,50,square,0\n"
                      "1,B,0,50,square,0\n"
                      "1,A,1000,50,square,2\n"
                      "2001,A,2000,10,sine,5\n"
                      "4001,A,0,10,sine,6\n"
                      "4001,B,50,50,square,7\n"
                      "6001,A,0,10,sine,0\n"
                      "6001,B,0,0,low,0\n");
    EXPECT_EQ(t.endMs, 6001);
    EXPECT_TRUE(t.totalKnown);
}

TEST(Timeline, AnErrorGivesItsLineAndNoSteps)
{
    TimelinePlanner planner;
    const Timeline t = planner.plan("1000\n2000\nfoo 3\n", model2);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(t.errorLine, 3u);
    EXPECT_EQ(t.error, "ERROR: foo\nnear line 3:\n   foo 3");
    // The two good lines before the error leave no steps either.
    EXPECT_TRUE(t.steps.empty());
}

TEST(Timeline, ALongPlanKeepsEveryStepWhole)
{
    // Enough steps to fill two of the plan's blocks, each step with a time,
    // a frequency, a duty and a line of its own.
    TimelinePlanner planner;
    const Timeline t =
        planner.plan("dwell 0.001\nduty 30.5\nrepeat 10000\n1000.25\n1999.75\nend repeat", model2);
    ASSERT_TRUE(t.passed);
    ASSERT_EQ(t.steps.size(), 2u + 20000 + 2);
    std::size_t i = 0;
    for (const PlayedStep &s : t.steps) {
        if (i >= 2 && i < 20002) {
            const bool first = i % 2 == 0;
            ASSERT_EQ(s.timeMs, static_cast<std::int64_t>(i) - 1) << "step " << i;
            ASSERT_EQ(s.line, first ? 4u : 5u) << "step " << i;
            ASSERT_EQ(s.frequency, first ? 1000.25 : 1999.75) << "step " << i;
            ASSERT_EQ(s.duty, 30.5) << "step " << i;
            ASSERT_EQ(s.channel, 0) << "step " << i;
        }
        ++i;
    }
    EXPECT_EQ(i, t.steps.size());
    EXPECT_EQ(timelineCsvRow(t.steps[20003]), "20001,B,0,0,low,0\n");
    // The step that starts after a time, about a block's end.
    for (const std::int64_t ms : {0, 1, 16382, 16383, 16384, 19999}) {
        const std::size_t next = t.steps.firstAfter(ms);
        ASSERT_LT(next, t.steps.size());
        EXPECT_GT(t.steps.timeMsAt(next), ms);
        EXPECT_LE(t.steps.timeMsAt(next - 1), ms);
    }
    EXPECT_EQ(t.steps.firstAfter(t.endMs), t.steps.size());
}

struct CutCase {
    const char *name;
    const char *program;
    Timeline::Cut cut;
    std::int64_t endMs;
    // Counts the two rows of the starting state and, where the plan has room for them, the two
    // resting rows.
    std::size_t steps;
};

void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, EndWhereTheLimitsSay)
{
    TimelineLimits limits;
    limits.programMs = 10000;
    limits.steps = 50;
    limits.statements = 100000;
    TimelinePlanner planner;
    const Timeline t = planner.plan(GetParam().program, model2, limits);
    EXPECT_TRUE(t.passed) << t.error;
    EXPECT_EQ(t.cut, GetParam().cut);
    EXPECT_EQ(t.endMs, GetParam().endMs);
    EXPECT_EQ(t.steps.size(), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Table, Cuts, ::testing::Values(
    // A loop of slow steps reaches the time limit first; its end rests the generator.
    CutCase{"EndlessLoopTime", "dwell 3\nlabel a\n1000\ngoto a", Timeline::Cut::programTime, 10000, 2 + 4 + 2},
    CutCase{"EndlessLoopSteps", "dwell 0.01\nlabel a\n1000 2000\ngoto a", Timeline::Cut::steps, 511, 2 + 50},
    CutCase{"LoopWithoutSteps", "label a\ngoto a", Timeline::Cut::steps, 1, 2 + 2},
    CutCase{"CdwellHasNoKnownEnd", "cdwell 5\n0.5\n1\n2", Timeline::Cut::programTime, 10000, 2 + 1 + 2},
    // A known end is shown whole, however long.
    CutCase{"FourHours", "dwell 2h\n1000\n2000", Timeline::Cut::none, 4 * 3600000 + 1, 2 + 2 + 2},
    // The limit counts the program's own steps: the starting state and the
    // rest come with the fiftieth, and a fifty-first is cut.
    CutCase{"JustTheLimit", "dwell 0.01\nsweep 1000 1049 1", Timeline::Cut::none, 501, 2 + 50 + 2},
    CutCase{"OneStepMore", "dwell 0.01\nsweep 1000 1050 1", Timeline::Cut::steps, 511, 2 + 50}));

TEST(Timeline, CancelEndsAPlanInProgress)
{
    TimelineLimits endless;
    // A zero here and for the statements must mean no limit, or the plan would end by itself
    // before it is cancelled.
    endless.programMs = 0;
    endless.steps = 1u << 30;
    endless.statements = 0;
    TimelinePlanner planner;
    // plan() returns only when the plan is done, so it runs on another thread while this one
    // cancels it.
    auto result = std::async(std::launch::async, [&] { return planner.plan("dwell 0.001\nlabel a\n1\ngoto a", model2, endless); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    planner.cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Timeline t = result.get();
    EXPECT_EQ(t.cut, Timeline::Cut::cancelled);
}

} // namespace

#include "run/PlanWorker.h"

namespace {

TEST(PlanWorker, ANewerTextCancelsTheOlderOneWhichReportsNothing)
{
    std::mutex mu;
    std::condition_variable cv;
    // Declared before the worker, so that they outlive it: its callback uses all three.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const Timeline>>> heard;
    TimelineLimits endless;
    endless.programMs = 0;
    endless.steps = 1u << 30;
    endless.statements = 0;
    PlanWorker worker(
        [&](std::uint64_t n, std::shared_ptr<const Timeline> t) {
            std::lock_guard<std::mutex> lock(mu);
            heard.emplace_back(n, std::move(t));
            cv.notify_all();
        },
        endless);
    const GeneratorModel model = GeneratorModel::fromDigits('2', '1', '0');
    worker.request("dwell 0.001\nlabel a\n1\ngoto a", model); // never ends by itself
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The number returned here is the one the callback gets with the result, which tells the two
    // requests apart.
    const std::uint64_t second = worker.request("dwell 1\n1000", model);
    std::unique_lock<std::mutex> lock(mu);
    // The predicate also covers a result that arrived before this wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !heard.empty(); }));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, second);
    EXPECT_EQ(heard[0].second->endMs, 1001);
}

} // namespace

namespace {

TEST(Timeline, NamesTheLinesWhoseStepsTheLineCannotCarryInTheirDwell)
{
    TimelinePlanner planner;
    // Line 2: three steps of 1 ms, each a 4-byte word (2.08 ms); line 4 fits.
    const Timeline t = planner.plan("dwell 0.001\n1000 2000 3000\ndwell 0.01\n500\n", model2);
    ASSERT_TRUE(t.passed);
    ASSERT_EQ(t.slowLines.size(), 1u);
    const SlowLine &s = t.slowLines[0];
    EXPECT_EQ(s.line, 2u);
    EXPECT_EQ(s.bytes, 4u);
    EXPECT_EQ(s.dwellMs, 1);
    EXPECT_EQ(s.steps, 3u);
    // Each step is cut to whole microseconds before the sum: about 2083 - 1000 = 1083, three times
    // 3249, which the text below rounds to 3.2 ms.
    EXPECT_EQ(s.extraUs, 3 * (4 * platform::serial::byteNs / 1000 - 1000));
    EXPECT_EQ(slowLineText(s), "line 2: each step sends 4 bytes (2.1 ms at 19200 baud) but dwells 1 ms; the run will "
                               "take 3.2 ms longer than its dwells");
    EXPECT_EQ(t.lineMs, t.endMs + 4); // 3.25 ms, counted up
}

TEST(Timeline, StepsThatFitTheirDwellWarnOfNothing)
{
    TimelinePlanner planner;
    // A dwell of 10 ms leaves room for a 2.1 ms word, also across the change to channel B.
    const Timeline t = planner.plan("dwell 0.01\n1000 2000\nprogram b\n300\n", model2);
    ASSERT_TRUE(t.passed);
    EXPECT_TRUE(t.slowLines.empty());
    EXPECT_EQ(t.lineMs, t.endMs);
}

} // namespace
