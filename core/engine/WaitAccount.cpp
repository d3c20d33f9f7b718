/*
 * Keeps plain counters from the times and steps it is handed. The first limit reached stays in
 * `hit`, so step() and timeUp() return true at most once between them.
 */
#include "engine/WaitAccount.h"

#include <algorithm>

void BudgetSpent::endKnown(bool known)
{
    if (budget.timeOnlyWithoutKnownEnd && known)
        budget.programMs = 0;
}

bool BudgetSpent::step()
{
    if (budget.steps == 0 || ++spent < budget.steps || hit != End::none)
        return false;
    hit = End::steps;
    return true;
}

bool BudgetSpent::timeUp(std::int64_t programMs)
{
    if (budget.programMs == 0 || programMs < budget.programMs || hit != End::none)
        return false;
    hit = End::programTime;
    return true;
}

std::int64_t BudgetSpent::timeLeft(std::int64_t programMs) const
{
    // Also 0 when no time limit is set, so 0 alone does not mean the budget is spent.
    return std::max<std::int64_t>(0, budget.programMs - programMs);
}

bool HeldUps::woke(std::int64_t lateUs)
{
    if (lateUs <= heldUpUs)
        return false;
    ++count;
    total += lateUs;
    return true;
}

void ActivityReport::to(RunActivity a)
{
    if (a == current)
        return;
    current = a;
    if (report)
        report(a);
}
