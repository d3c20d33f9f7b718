#pragma once
/// Zelt as a SCPI instrument: the common commands of IEEE 488.2 and a short
/// tree of its own, carried out on the one run session. It knows no socket:
/// a server hands it each message and sends back what it answers.

#include "engine/UI.h"
#include "link/DevIO.h"
#include "run/RunSession.h"
#include "run/Scpi.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ScpiInstrument {
public:
    /// An instrument on `link` (which outlives it), calling itself `version`.
    ScpiInstrument(DevIO &link, std::string version);
    /// Stops a run that is on, with the generator at rest.
    ~ScpiInstrument();
    ScpiInstrument(const ScpiInstrument &) = delete;
    ScpiInstrument &operator=(const ScpiInstrument &) = delete;

    /// Asks the generator on the link who it is, as a run does first.
    void identify();

    /// Carries out `m`: the answers to its queries, each ending in a newline
    /// ("" when it asked nothing). A fault goes to the error queue.
    /// A *OPC? or *WAI during a run does not block: the rest of `m` waits
    /// for the run's end (waiting() is true, and nothing is answered yet),
    /// and resume() carries it out then.
    std::string execute(const scpi::Message &m);
    /// A message waits for the end of the run.
    bool waiting() const { return pending.has_value(); }
    /// Once the run has ended, carries out the rest of the waiting message and
    /// gives its answers ("" when it asked nothing); nothing while the run is
    /// on (or nothing waits).
    std::optional<std::string> resume();
    /// Drops the waiting message: its client has gone.
    void cancelWait() { pending.reset(); }

    /// Stops the run, if one is on, and waits for the resting commands (any thread).
    void abort();
    /// A run of this instrument is on, paused or held (any thread).
    bool runOn();
    /// Asks `why` before each run: a run is refused with its answer as the
    /// reason when it is not "" (another front end has the generator).
    void refuseRunsWhen(std::function<std::string()> why) { busy = std::move(why); }
    /// Hears each step of the next runs as it goes out, with the time its
    /// commands leave the port, on the engine's thread (as `--log` hears them).
    void watchSteps(std::function<void(const PlayedStep &)> fn) { stepSent = std::move(fn); }
    /// Shows the next runs on `target` (which outlives the instrument), as
    /// a run display shows its own; the checks and plans stay unseen.
    void showRunsOn(DisplayTarget *target) { runUi.setRunDlg(target != nullptr ? target : &display); }
    /// Hears a run start (true, on the thread that asked for it) and end
    /// (false, on the engine's thread).
    void onRun(std::function<void(bool)> fn) { runFn = std::move(fn); }

    /// The largest program taken, as a program file's.
    static std::size_t maxProgram();
    /// The most errors kept; one more replaces the last with -350.
    static constexpr std::size_t errorQueueSize = 16;
    /// The steps of a run kept for FETCh:LOG?.
    static constexpr std::size_t logKeep = 1000000;

    /// The commands, one line each, as --help gives them.
    static std::string commandList();
    /// The commands as the manual page lists them (its .TP entries).
    static std::string manualCommands();

private:
    DevIO &link;
    const std::string version;
    UI ui;      // the checks' display: nobody reads it
    UI runUi;   // the runs' display
    NullDisplay display;
    std::function<void(bool)> runFn;
    std::string program;
    GeneratorModel model;       ///< the generator last found, or the one checks assume
    bool generatorFound = false; ///< a generator answered the last query
    bool endNoted = true;        ///< the end of the last run went to the error queue
    std::mutex mu; // the session, for abort() from another thread
    std::unique_ptr<RunSession> session;
    std::deque<std::string> errors;
    std::function<std::string()> busy;
    std::function<void(const PlayedStep &)> stepSent;
    /// A message that waits for the run's end: its units from `from` on,
    /// behind the answers it has given so far.
    struct Pending {
        scpi::Message message;
        std::size_t from = 0;
        std::string answers;
    };
    std::optional<Pending> pending;

    void error(int code, const std::string &text);
    /// Puts how the last run ended in the error queue, once, when it failed.
    void noteEnd();
    std::string unit(const scpi::Unit &u);
    bool playing() const;

    /// One form of a command: its header, the query or the setting form,
    /// and whether that form takes parameters.
    struct Form {
        const char *header = nullptr;
        bool query = false;
        bool parameters = false;
    };
    using Handler = std::string (ScpiInstrument::*)(const scpi::Unit &);
    struct Command {
        Form forms[3];
        Handler run;
        const char *usage;  ///< the left column of --help, null when the row before covers it
        const char *help;   ///< its line of --help
        const char *manual; ///< its entry in the manual page, null when the row before covers it
    };
    static const Command commands[];
    std::string identity(const scpi::Unit &u);
    std::string resetAll(const scpi::Unit &u);
    std::string clearStatus(const scpi::Unit &u);
    std::string operationComplete(const scpi::Unit &u);
    std::string nextError(const scpi::Unit &u);
    std::string takeProgram(const scpi::Unit &u);
    std::string giveProgram(const scpi::Unit &u);
    std::string checkAnswer(const scpi::Unit &u);
    std::string planAnswer(const scpi::Unit &u);
    std::string initiate(const scpi::Unit &u);
    std::string abortRun(const scpi::Unit &u);
    /// A run is on; else says so in the error queue.
    bool runIsOn();
    std::string pauseRun(const scpi::Unit &u);
    std::string holdRun(const scpi::Unit &u);
    std::string skipStep(const scpi::Unit &u);
    std::string continueRun(const scpi::Unit &u);
    std::string runState(const scpi::Unit &u);
    std::string fetchStep(const scpi::Unit &u);
    std::string fetchTime(const scpi::Unit &u);
    std::string fetchLog(const scpi::Unit &u);
    std::string portCommand(const scpi::Unit &u);
    std::string generatorAnswer(const scpi::Unit &u);
    std::string stateText();
    RunOutcome checkProgram();
    /// Carries out the units of `m` from `from` on, into `answers`; stops
    /// (and keeps the rest in `pending`) at a unit that waits for the run.
    void units(const scpi::Message &m, std::size_t from, std::string answers, std::string &out);
};
