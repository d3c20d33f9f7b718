#pragma once
/// What the engine's waits count beside the program's own time: the limits
/// of a dry run, the times the engine woke far too late, and whether the
/// run keeps the generator busy. Each is given the times; none reads a clock.

#include <cstdint>
#include <functional>

/// Limits of a dry run, which stops itself as Stop would once it reaches
/// either. 0 means no limit.
struct RunBudget {
    std::int64_t programMs = 0; ///< program time
    std::uint64_t steps = 0;    ///< statements and frequency steps of the run pass
    /// The program-time limit holds only for a program whose run time the
    /// check cannot tell: one with a known end plays whole.
    bool timeOnlyWithoutKnownEnd = false;
};

/// A run's budget as it is spent.
class BudgetSpent {
public:
    enum class End { none, programTime, steps };

    BudgetSpent() = default;
    explicit BudgetSpent(const RunBudget &b) : budget(b) {}
    /// The check has found whether the program's end is known: a known end
    /// lifts a time limit that holds only without one.
    void endKnown(bool known);
    /// One statement or step of the run pass: true when it reaches the
    /// step limit, which ends the run.
    bool step();
    /// The program time is `programMs`: true when it reaches the time limit
    /// for the first time, which ends the run.
    bool timeUp(std::int64_t programMs);
    /// The program time left before the limit, from `programMs`.
    std::int64_t timeLeft(std::int64_t programMs) const;
    /// Which limit ended the run, if one did.
    End end() const { return hit; }

private:
    RunBudget budget;
    std::uint64_t spent = 0;
    End hit = End::none;
};

/// The times the engine woke far later than it asked to (a stopped process,
/// a paused virtual machine): the run goes on from where it is.
class HeldUps {
public:
    /// A wake this much later than asked for means the engine did not run
    /// meanwhile; wake-ups under load come a few ms late.
    static constexpr std::int64_t heldUpUs = 1000000;
    /// A wake `lateUs` after its deadline: true when it counts as held up.
    bool woke(std::int64_t lateUs);
    unsigned long times() const { return count; }
    std::int64_t totalUs() const { return total; }

private:
    unsigned long count = 0;
    std::int64_t total = 0;
};

/// Whether a run keeps the generator busy, for keeping the computer awake.
enum class RunActivity {
    playing, ///< the run pass plays
    idle,    ///< it holds, or has been paused for a minute
    ended,   ///< the run pass is over and the generator at rest
};

/// The run's activity as last told, told again only when it changes.
class ActivityReport {
public:
    void onChange(std::function<void(RunActivity)> fn) { report = std::move(fn); }
    void to(RunActivity a);
    RunActivity last() const { return current; }

private:
    std::function<void(RunActivity)> report;
    RunActivity current = RunActivity::idle; // until the run pass plays
};
