// What the engine's waits count beside the program's time: a dry run's
// limits, the wake-ups far too late, and the run's activity.

#include "engine/WaitAccount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(BudgetSpentTest, EndsAtTheStepLimitOnce)
{
    RunBudget b;
    b.steps = 3;
    BudgetSpent spent(b);
    EXPECT_FALSE(spent.step());
    EXPECT_FALSE(spent.step());
    // The third call reaches the limit of 3 and is the one that returns true; the next returns
    // false, so a caller must act on that one answer or ask end().
    EXPECT_TRUE(spent.step());
    EXPECT_FALSE(spent.step()); // already ended
    EXPECT_EQ(spent.end(), BudgetSpent::End::steps);
    EXPECT_FALSE(spent.timeUp(1000000)); // no time limit, and the run has ended anyway
}

TEST(BudgetSpentTest, EndsAtTheTimeLimitAndSaysWhatWasLeft)
{
    RunBudget b;
    b.programMs = 5000;
    BudgetSpent spent(b);
    EXPECT_FALSE(spent.timeUp(4999));
    EXPECT_EQ(spent.timeLeft(4000), 1000);
    // Past the limit the remainder is held at 0 rather than 5000 - 6000 = -1000. Asking for it
    // does not end the run, since timeUp(5000) below still gets to report the end.
    EXPECT_EQ(spent.timeLeft(6000), 0);
    EXPECT_TRUE(spent.timeUp(5000));
    EXPECT_FALSE(spent.timeUp(6000));
    EXPECT_EQ(spent.end(), BudgetSpent::End::programTime);
}

TEST(BudgetSpentTest, AKnownEndLiftsATimeLimitThatHoldsOnlyWithoutOne)
{
    for (const bool onlyWithout : {false, true}) {
        RunBudget b;
        b.programMs = 1000;
        b.timeOnlyWithoutKnownEnd = onlyWithout;
        BudgetSpent spent(b);
        spent.endKnown(true);
        // At 2000 the limit of 1000 has passed, so the plain budget ends despite its known end,
        // while the conditional one goes on.
        EXPECT_EQ(spent.timeUp(2000), !onlyWithout) << onlyWithout;
    }
    BudgetSpent none; // no limits at all
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(none.step());
    EXPECT_FALSE(none.timeUp(INT64_MAX));
}

TEST(HeldUpsTest, CountOnlyWakesOverASecondLate)
{
    HeldUps h;
    EXPECT_FALSE(h.woke(5000));
    // A wake exactly at the threshold is not counted; it must be later.
    EXPECT_FALSE(h.woke(HeldUps::heldUpUs));
    EXPECT_TRUE(h.woke(3000000));
    EXPECT_TRUE(h.woke(1200000));
    EXPECT_EQ(h.times(), 2u);
    // Only the two counted wakes add up: 3000000 + 1200000.
    EXPECT_EQ(h.totalUs(), 4200000);
}

TEST(ActivityReportTest, TellsEachChangeOnce)
{
    ActivityReport a;
    std::vector<RunActivity> told;
    a.onChange([&](RunActivity x) { told.push_back(x); });
    // Five reports give three calls: the first idle matches the starting activity, and the second
    // playing repeats the one before.
    for (RunActivity x : {RunActivity::idle, RunActivity::playing, RunActivity::playing, RunActivity::idle,
                          RunActivity::ended})
        a.to(x);
    EXPECT_EQ(told, (std::vector<RunActivity>{RunActivity::playing, RunActivity::idle, RunActivity::ended}));
    EXPECT_EQ(a.last(), RunActivity::ended);
}

} // namespace
