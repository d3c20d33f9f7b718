/*
 * Runs a program on a generator link and passes the user's controls to the engine. identify() can
 * ask the link beforehand; start() builds the FGen, and the controls then set flags on it. Before
 * start() there is no engine, so the controls do nothing and outcome() is a default RunOutcome.
 */
#include "RunSession.h"

RunSession::RunSession(DevIO &link, UI &ui) : link(link), ui(ui) {}

RunSession::~RunSession()
{
    if (fGen) {
        fGen->done = true; // the engine ends its wait at once and rests the generator
        fGen->join();
    }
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

void RunSession::start(const std::string &text, StepObserver *observer,
                       std::function<void(const std::string &)> scheduling, unsigned long runId)
{
    fGen = std::make_unique<FGen>(&link, text.c_str(), &ui);
    found = link.model(); // the engine asked again; the link is its own from now on
    fGen->setRunId(runId);
    fGen->setStepObserver(observer);
    if (scheduling)
        fGen->onScheduling(std::move(scheduling));
    if (noteFn)
        fGen->onNote(noteFn);
    // Registered before the engine starts, so that the check's result is not missed. The lock
    // pairs with checked(), which may run on another thread.
    fGen->onChecked([this](const RunOutcome &o) {
        std::lock_guard<std::mutex> lock(mu);
        check = o;
    });
    fGen->start();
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
    // Pause and hold exclude each other here: while one is on, toggling the other has no effect.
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
        // Skip ends a pause or a hold as it goes on; switching skip off does not bring them back.
        fGen->pause = false;
        fGen->hold = false;
        fGen->skip = true;
    }
}

bool RunSession::paused() const
{
    return fGen && fGen->pause;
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
    std::lock_guard<std::mutex> lock(mu);
    return check;
}
