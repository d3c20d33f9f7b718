/*
 * Plays a generator program through the engine and records its steps as a Timeline, which can then
 * be written as CSV. plan() attaches a Recorder to the engine, runs it, then gathers the error,
 * the times and the reason for a cut. cancel() can be called from another thread: it shares the
 * cancelled flag and the engine pointer with plan(), and takes mu to use them. PlanSteps keeps the
 * steps packed in blocks of equal size and finds them by time.
 */
#include "run/Timeline.h"

#include "engine/Clock.h"
#include "engine/FGen.h"
#include "engine/UI.h"

#include <cstdio>

void PlanSteps::push_back(const PlayedStep &s)
{
    static_assert(sizeof(Kept) == 32, "a plan's step takes 32 bytes");
    // A block is added when count reaches a multiple of blockSteps, so steps already stored are
    // not moved as the plan grows.
    if (count % blockSteps == 0)
        blocks.emplace_back(new Kept[blockSteps]);
    blocks.back()[count % blockSteps] = {s.timeMs,
                                         s.frequency,
                                         s.duty,
                                         s.line,
                                         static_cast<std::uint8_t>(s.channel),
                                         static_cast<std::uint8_t>(s.wave),
                                         s.heldLow};
    ++count;
}

PlayedStep PlanSteps::operator[](std::size_t i) const
{
    const Kept &k = at(i);
    PlayedStep s;
    s.timeMs = k.timeMs;
    s.frequency = k.frequency;
    s.duty = k.duty;
    s.channel = k.channel;
    s.wave = k.wave;
    s.line = k.line;
    s.heldLow = k.heldLow;
    return s;
}

// Binary search, which needs the steps in time order. For times 0, 5, 5, 9 and ms 5 it gives 3,
// past both equal ones; when no step is later it gives count.
std::size_t PlanSteps::firstAfter(std::int64_t ms) const
{
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (timeMsAt(mid) <= ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

/// Keeps the steps up to the limit, then stops the engine.
class Recorder : public StepObserver {
public:
    Recorder(Timeline &t, std::size_t limit, const std::atomic<bool> &cancelled)
        : t(t), limit(limit), cancelled(cancelled)
    {
    }
    FGen *engine = nullptr;

    void stepPlayed(const PlayedStep &step) override
    {
        // Once a cut is set, further steps are ignored, so the list ends at the cut and the first
        // reason stands.
        if (t.cut != Timeline::Cut::none)
            return;
        if (cancelled) {
            t.cut = Timeline::Cut::cancelled;
            engine->done = true;
            return;
        }
        // The limit is on the program's own steps: the starting state and
        // the closing rows (line 0) come with it. Only a step past the limit
        // tells that the program has more.
        if (step.line != 0 && programSteps++ == limit) {
            // With a limit of 2, the first two program steps are kept and the third finds the
            // counter at 2. A program of exactly 2 steps is not cut.
            t.cut = Timeline::Cut::steps;
            engine->done = true;
            return;
        }
        t.steps.push_back(step);
    }

private:
    Timeline &t;
    std::size_t limit;
    const std::atomic<bool> &cancelled;
    std::size_t programSteps = 0;
};

/// Only the end of the run matters here: its error and its figures.
class ResultOnly : public NullDisplay {
public:
    void runFinished(const RunOutcome &r) override { result = r; }
    RunOutcome result;
};

} // namespace

Timeline TimelinePlanner::plan(const std::string &program, const GeneratorModel &model, const TimelineLimits &limits)
{
    Timeline t;
    ResultOnly display;
    UI ui;
    ui.setRunDlg(&display);
    ManualClock clock;
    FGen engine(model, program.c_str(), &ui, &clock);
    Recorder recorder(t, limits.steps, cancelled);
    recorder.engine = &engine;
    engine.setStepObserver(&recorder);
    RunBudget budget;
    // A program with a known end is shown whole, however long; only one
    // without (goto loops, cdwell) is cut at the time limit.
    budget.programMs = limits.programMs;
    budget.timeOnlyWithoutKnownEnd = true;
    budget.steps = limits.statements;
    engine.setBudget(budget);
    {
        // Under mu, cancel() finds either no engine or a live one; the pointer is taken back below
        // before the local engine is destroyed.
        std::lock_guard<std::mutex> lock(mu);
        if (cancelled.exchange(false))
            engine.done = true;
        this->engine = &engine;
    }
    engine.myRun();
    {
        std::lock_guard<std::mutex> lock(mu);
        this->engine = nullptr;
    }
    // The exchange also clears the flag, so that a cancel() meant for this run does not reach the
    // next plan(). A cut the recorder has set keeps its reason.
    if (cancelled.exchange(false) && t.cut == Timeline::Cut::none)
        t.cut = Timeline::Cut::cancelled;
    if (t.cut == Timeline::Cut::none) {
        if (engine.budgetEnd() == FGen::BudgetEnd::programTime)
            t.cut = Timeline::Cut::programTime;
        else if (engine.budgetEnd() == FGen::BudgetEnd::steps)
            t.cut = Timeline::Cut::steps;
    }
    t.endMs = engine.elapsedMs();
    t.passed = display.result.testPassed;
    t.error = display.result.error;
    t.errorLine = display.result.errorLine;
    t.totalKnown = display.result.totalKnown;
    t.totalMs = display.result.totalMs;
    t.slowLines = engine.slowLines();
    std::int64_t extraUs = 0;
    for (const SlowLine &s : t.slowLines)
        extraUs += s.extraUs;
    // The extra time is summed first and rounded up once: three lines of 400 us make 1200 us and
    // add 2 ms, not 3.
    t.lineMs = t.endMs + (extraUs + 999) / 1000;
    return t;
}

void TimelinePlanner::cancel()
{
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
    if (engine != nullptr)
        engine->done = true;
}

std::string cutReason(const Timeline &t, const TimelineLimits &limits)
{
    char text[160];
    switch (t.cut) {
    case Timeline::Cut::none:
        return "";
    case Timeline::Cut::programTime:
        std::snprintf(text, sizeof text, "only the first %lld minutes are shown: the program runs longer",
                      static_cast<long long>(limits.programMs / 60000));
        return text;
    case Timeline::Cut::steps:
        std::snprintf(text, sizeof text, "only the first %zu steps are shown: the program has more", limits.steps);
        return text;
    case Timeline::Cut::cancelled:
        return "cancelled";
    }
    return "";
}

// The columns must keep the order of timelineCsvRow(); unlike a row, the header has no line end.
const char timelineCsvHeader[] = "t_ms,channel,frequency_hz,duty_pct,wave,line";

std::string timelineCsvRows(const Timeline &t)
{
    std::string rows;
    for (const PlayedStep &s : t.steps)
        rows += timelineCsvRow(s);
    return rows;
}

std::string timelineCsvRow(const PlayedStep &s)
{
    const char *wave = s.heldLow ? "low" : s.channel == 1 || s.wave == 1 ? "square" : "sine";
    char row[128];
    std::snprintf(row, sizeof row, "%lld,%c,%.10g,%.6g,%s,%u\n", static_cast<long long>(s.timeMs),
                  s.channel == 0 ? 'A' : 'B', s.frequency, s.heldLow ? 0.0 : s.duty, wave, s.line);
    return row;
}
