/*
 * Owns one run of the engine, from its check to its end, and ties it to the computer's sleep. The
 * start that takes RunOrders stores the settings and calls the other, which builds the engine and
 * the log, connects the callbacks and starts the engine last. From then on stop, resume and the
 * toggles steer it only through its flags, and state() is read back from those. The check's
 * outcome and the sleep trouble each have a mutex of their own.
 */
#include "run/RunSession.h"

RunSession::RunSession(DevIO &link, UI &ui) : link(link), ui(ui) {}

RunSession::~RunSession()
{
    // The join comes first because the engine's callbacks use this object. The sleep guard goes
    // next, while fGen still exists, since its hook holds a plain pointer to the engine.
    if (fGen) {
        fGen->done = true; // the engine ends its wait at once and rests the generator
        fGen->join();
    }
    sleepGuard.reset();
}

void RunSession::note(RunNote what, const std::string &text)
{
    if (noteFn)
        noteFn(what, text);
}

void RunSession::activity(RunActivity a)
{
    if (a == RunActivity::playing)
        sleepTroubleMayShow(true);
    if (a == RunActivity::ended)
        sleepGuard.reset(); // lets the computer sleep, and a sleep come at once
    else if (sleepGuard)
        sleepGuard->keepAwake(a == RunActivity::playing);
}

void RunSession::sleepTroubleMayShow(bool nowPlaying)
{
    // Said once, and only for a run that plays: a program its check refuses
    // keeps nobody's computer awake.
    std::string why;
    {
        std::lock_guard<std::mutex> lock(troubleMu);
        // Once true it stays true, so the trouble and the start of play may come in either order:
        // whichever is second lets the note out.
        playing = playing || nowPlaying;
        if (!playing || sleepTrouble.empty() || troubleSaid)
            return;
        troubleSaid = true;
        why = sleepTrouble;
    }
    // Sent after the lock is released, so that a listener cannot deadlock on troubleMu.
    note(RunNote::awake, "The computer may sleep during the run: " + why);
}

void RunSession::watchForSleep()
{
    platform::SleepGuard::Hooks hooks;
    FGen *engine = fGen.get();
    hooks.beforeSleep = [this, engine] {
        // When sleep is to end the run, done is set before the rest is asked for; otherwise the
        // run stays alive and the wake hook reports the Hold.
        if (endRunOnSleep) {
            sleptOut = true;
            engine->done = true;
        }
        engine->restForSleep(restBeforeSleepMs);
    };
    hooks.afterWake = [this](std::int64_t sleptMs) {
        // Adding 500 rounds to the nearest second: 1499 ms gives 1 s, 1500 ms gives 2 s.
        if (!endRunOnSleep)
            note(RunNote::slept,
                 "The computer slept for " + std::to_string((sleptMs + 500) / 1000) + " s; the run is on Hold");
    };
    hooks.trouble = [this](const std::string &why) {
        {
            std::lock_guard<std::mutex> lock(troubleMu);
            // The first reason is kept; later ones are dropped.
            if (sleepTrouble.empty())
                sleepTrouble = why;
        }
        sleepTroubleMayShow(false);
    };
    sleepGuard = std::make_unique<platform::SleepGuard>(std::move(hooks));
}

bool RunSession::identify()
{
    const bool answered = link.readID();
    found = link.model();
    return answered;
}

int RunSession::portError() const
{
    return static_cast<int>(link.error);
}

// Reads plannedMs, logKeep, logSent and noteFn as they stand now, so they must be set before this
// call.
void RunSession::start(const std::string &text, std::function<void(const std::string &)> scheduling,
                       unsigned long runId)
{
    fGen = std::make_unique<FGen>(&link, text.c_str(), &ui);
    found = link.model(); // the engine asked again; the link is its own from now on
    fGen->setRunId(runId);
    // A negative plannedMs means that no total is passed on.
    if (plannedMs >= 0)
        fGen->setPlannedTotal(plannedMs);
    runLog = std::make_unique<RunLog>(logKeep, logSent);
    fGen->setStepObserver(runLog.get());
    if (scheduling)
        fGen->onScheduling(std::move(scheduling));
    if (noteFn)
        fGen->onNote(noteFn);
    fGen->onActivity([this](RunActivity a) { activity(a); });
    // The system is asked while the program is checked, so that the first
    // steps do not share the processor with it.
    watchForSleep();
    fGen->onChecked([this](const RunOutcome &o) {
        std::lock_guard<std::mutex> lock(mu);
        check = o;
    });
    // over is set before endFn runs, so a listener that asks for state() already gets ended.
    fGen->onEnded([this](const RunOutcome &o) {
        over = true;
        if (endFn)
            endFn(o);
    });
    // Last, so that the observer and callbacks are in place before the engine has anything to
    // report.
    fGen->start();
}

void RunSession::start(const std::string &text, RunOrders orders)
{
    logSteps(orders.logKeep, std::move(orders.stepSent));
    endOnSleep(orders.endOnSleep);
    // An empty note or ended leaves a listener set earlier in place, whereas the log and sleep
    // settings are replaced each time.
    if (orders.note)
        onNote(std::move(orders.note));
    if (orders.ended)
        onEnd(std::move(orders.ended));
    plannedMs = orders.plannedMs;
    start(text, std::move(orders.scheduling), orders.runId);
}

// Runs the check by calling myRun directly, so the outcome is ready on return. Given a model, the
// engine is built from it without the link, and found is left as it was.
RunOutcome RunSession::checkOnly(const std::string &text, const GeneratorModel *model)
{
    fGen = model != nullptr ? std::make_unique<FGen>(*model, text.c_str(), &ui, nullptr)
                            : std::make_unique<FGen>(&link, text.c_str(), &ui);
    if (model == nullptr)
        found = link.model();
    fGen->testOnly = true;
    fGen->myRun();
    over = true;
    const RunOutcome o = fGen->outcome();
    {
        std::lock_guard<std::mutex> lock(mu);
        check = o;
    }
    return o;
}

void RunSession::stop()
{
    if (fGen)
        fGen->done = true;
}

void RunSession::resume()
{
    if (fGen)
        fGen->pause = false;
}

void RunSession::togglePause()
{
    // Pause cannot change during a Hold, nor Hold during a Pause, so these two toggles do not
    // stack one on the other.
    if (fGen && !fGen->hold)
        fGen->pause = !fGen->pause;
}

void RunSession::toggleHold()
{
    if (!fGen || fGen->pause)
        return;
    if (fGen->hold) {
        ui.showStatus("Running");
        fGen->hold = false;
    } else {
        ui.showStatus("Hold");
        fGen->hold = true;
    }
}

void RunSession::toggleSkip()
{
    if (!fGen)
        return;
    if (fGen->skip) {
        fGen->skip = false;
    } else {
        // Skip replaces a Pause or Hold: both are cleared before it is set, and turning Skip off
        // does not bring them back.
        fGen->pause = false;
        fGen->hold = false;
        fGen->skip = true;
    }
}

bool RunSession::paused() const
{
    return fGen && fGen->pause;
}

RunSession::State RunSession::state() const
{
    if (!fGen)
        return State::idle;
    // Tested before the flags, because pause or hold may still be set when the run ends.
    if (over)
        return State::ended;
    if (fGen->pause)
        return State::paused;
    if (fGen->hold)
        return State::held;
    return State::running;
}

void RunSession::join()
{
    if (fGen)
        fGen->join();
}

RunOutcome RunSession::outcome() const
{
    return fGen ? fGen->outcome() : RunOutcome();
}

std::optional<RunOutcome> RunSession::checked() const
{
    // Empty until a check has reported; the lock pairs with the callback that stores it.
    std::lock_guard<std::mutex> lock(mu);
    return check;
}
