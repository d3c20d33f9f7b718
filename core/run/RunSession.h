#pragma once
/// One run of a program on the generator, from the identity query to the
/// resting commands: the engine on its own thread, its step observer, the
/// user's commands, and how the run went. The window and zelt-run only show
/// it and steer it, so that what a run does is decided here, once.

#include "engine/FGen.h"
#include "platform/SleepGuard.h"
#include "run/RunLog.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

/// What the owner of a run asks of it, given once at its start: the window,
/// zelt-run and the SCPI instrument each say theirs here.
struct RunOrders {
    /// The first `logKeep` steps kept in the run's log; `stepSent` hears
    /// each as it went out (see RunLog).
    std::size_t logKeep = 0;
    std::function<void(const PlayedStep &)> stepSent;
    /// A sleep of the computer ends the run, with the generator at rest,
    /// instead of holding it for the user to go on.
    bool endOnSleep = false;
    /// Hears the run's notes, on the engine's thread or the sleep guard's.
    std::function<void(RunNote, const std::string &)> note;
    /// Hears the end, on the engine's thread, after the display heard all else.
    std::function<void(const RunOutcome &)> ended;
    /// Hears which scheduling the run pass got.
    std::function<void(const std::string &)> scheduling;
    /// Comes back in the outcome.
    unsigned long runId = 0;
    /// The run's program time as the plan of the same text found it, when
    /// the owner has one (see FGen::setPlannedTotal); -1: none.
    std::int64_t plannedMs = -1;
};

class RunSession {
public:
    /// Where the run stands. A session that was never started is idle.
    enum class State { idle, running, paused, held, ended };

    /// A run on `link`, shown through `ui`. Both outlive the session.
    RunSession(DevIO &link, UI &ui);
    /// Stops the run, if it is on, and waits for its resting commands.
    ~RunSession();
    RunSession(const RunSession &) = delete;
    RunSession &operator=(const RunSession &) = delete;

    /// Asks the generator who it is, as every run does first. False when
    /// none answered (the run may still go on, every command dropped);
    /// portError() then tells whether the port itself could not be opened.
    bool identify();
    int portError() const;
    /// The code of the write that failed during identify()'s query (a line
    /// that takes no byte), 0 when the query went out.
    int queryError() const { return link.queryError; }
    /// The generator identify() found, or the one of no generator.
    GeneratorModel model() const { return found; }

    /// The run's program time as the plan of its text found it, once the
    /// plan is ready (see FGen::setPlannedTotal); from any thread.
    void setPlannedTotal(std::int64_t ms)
    {
        if (fGen)
            fGen->setPlannedTotal(ms);
    }

    /// A sleep of the computer ends the run, with the generator at rest,
    /// instead of holding it for the user to go on; set before start().
    void endOnSleep(bool on) { endRunOnSleep = on; }
    /// A sleep of the computer ended the run.
    bool endedBySleep() const { return sleptOut; }

    /// Hears the run's notes, on the engine's thread or the sleep guard's;
    /// set before start().
    void onNote(std::function<void(RunNote, const std::string &)> fn) { noteFn = std::move(fn); }

    /// Hears the end of the run, on the engine's thread, after the display
    /// heard everything else of it; set before start(). The one way back
    /// from a run to its owner.
    void onEnd(std::function<void(const RunOutcome &)> fn) { endFn = std::move(fn); }

    /// What the run's log keeps: the first `keep` steps in memory, and
    /// `sent` hears each as it went out (see RunLog); set before start().
    void logSteps(std::size_t keep, std::function<void(const PlayedStep &)> sent = nullptr)
    {
        logKeep = keep;
        logSent = std::move(sent);
    }

    /// Starts the run of `text` on the engine's thread, as `orders` ask.
    void start(const std::string &text, RunOrders orders);

    /// Starts the run of `text` on the engine's thread. `scheduling` hears
    /// which scheduling the run pass got; `runId` comes back in the outcome.
    void start(const std::string &text, std::function<void(const std::string &)> scheduling = nullptr,
               unsigned long runId = 0);

    /// Only checks `text`, on the calling thread, against `model` when one
    /// is given, else against the generator on the link, and says how it
    /// went. The check's texts go to the session's display. The engine
    /// stays for engine() to read its limits.
    RunOutcome checkOnly(const std::string &text, const GeneratorModel *model = nullptr);

    // The user's commands, each at once, whatever the engine is waiting for.
    void stop();
    /// Go on after a Pause.
    void resume();
    /// Pause, or go on after a Pause (not while the run holds).
    void togglePause();
    /// Hold the frequency, or go on (not while paused); shows it in the status.
    void toggleHold();
    /// Skip to the next frequency; a second Skip before it took effect takes it back.
    void toggleSkip();
    bool paused() const;
    State state() const;

    /// Waits for the end of the run.
    void join();
    /// How the run went; complete once join() has returned.
    RunOutcome outcome() const;
    /// What the run's own check found, once its test pass has ended.
    std::optional<RunOutcome> checked() const;

    /// The engine of the run, once started.
    FGen *engine() const { return fGen.get(); }
    /// The steps played and where the run stands, once started.
    const RunLog *log() const { return runLog.get(); }

private:
    DevIO &link;
    UI &ui;
    GeneratorModel found;
    std::unique_ptr<RunLog> runLog; // before the engine, which writes to it
    std::unique_ptr<FGen> fGen;
    mutable std::mutex mu;
    std::optional<RunOutcome> check;
    std::function<void(const RunOutcome &)> endFn;
    std::size_t logKeep = 0;
    std::function<void(const PlayedStep &)> logSent;
    std::atomic<bool> over{false};
    std::function<void(RunNote, const std::string &)> noteFn;
    bool endRunOnSleep = false;
    std::int64_t plannedMs = -1;
    /// How long a coming sleep waits for the generator's rest, at most:
    /// Windows gives a program two seconds, logind five.
    static constexpr int restBeforeSleepMs = 1800;
    std::atomic<bool> sleptOut{false};
    /// Keeps the computer awake while the run pass plays; made when it starts.
    std::unique_ptr<platform::SleepGuard> sleepGuard;
    void activity(RunActivity a);
    void watchForSleep();
    /// Says why the computer may sleep, once the run plays (`nowPlaying`
    /// says it has begun to), and once only.
    void sleepTroubleMayShow(bool nowPlaying);
    std::mutex troubleMu;
    std::string sleepTrouble; ///< why the sleep guard cannot keep the computer awake
    bool playing = false;
    bool troubleSaid = false;
    void note(RunNote what, const std::string &text);
};
