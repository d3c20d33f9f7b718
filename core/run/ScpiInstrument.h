#pragma once
/// Zelt as a SCPI instrument: the common commands of IEEE 488.2 and a short
/// tree of its own, carried out on the one run session. It knows no socket:
/// a server hands it each message and sends back what it answers.

#include "engine/UI.h"
#include "link/DevIO.h"
#include "run/RunSession.h"
#include "run/Scpi.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ScpiInstrument {
    /// A message that waits for the end of the run: its units from `from`
    /// on, behind the answers it has given so far.
    struct Pending {
        scpi::Message message;
        std::size_t from = 0;
        std::string answers;
    };

public:
    /// One client's own part of the instrument: its error queue, its status
    /// registers and a message of its that waits for the run's end. Every
    /// client shares the program, the run and the generator; one of them at
    /// a time may change them (it is in control). Used on the server's thread.
    class Client {
    public:
        explicit Client(ScpiInstrument &instrument);
        /// Gives up control, and drops a message that waits: nobody would read its answer.
        ~Client();
        Client(const Client &) = delete;
        Client &operator=(const Client &) = delete;
        /// Answers are waiting to be read (the status byte's MAV), as the
        /// server knows; a socket's server sends them at once.
        void setUnread(bool unread) { this->unread = unread; }
        /// When it last asked for the control connection's port, in the
        /// order of asking; 0 when it never did.
        std::uint64_t controlPortAsked() const { return controlAsked; }

    private:
        friend class ScpiInstrument;
        ScpiInstrument &instrument;
        std::deque<std::string> errors;
        std::optional<Pending> pending;
        std::uint8_t esr = 0, ese = 0, sre = 0;
        std::uint16_t operationEvent = 0, operationEnable = 0, operationSeen = 0;
        std::uint16_t questionableEvent = 0, questionableEnable = 0, questionableSeen = 0;
        bool opcArmed = false; ///< *OPC: set the event register's bit 0 at the run's end
        bool unread = false;
        std::uint64_t controlAsked = 0;
        std::uint64_t runNoted; ///< the runs up to this one have gone to its error queue
    };

    /// The status byte's bits: an error is queued, the questionable and
    /// operation summaries, answers wait (MAV), the event summary (ESB), and
    /// the request for service (MSS).
    static constexpr std::uint8_t stbErrorQueued = 4, stbQuestionable = 8, stbMessageAvailable = 16,
                                  stbEventSummary = 32, stbServiceRequest = 64, stbOperation = 128;
    /// The standard event status register's bits.
    static constexpr std::uint8_t esrOperationComplete = 1, esrQueryError = 4, esrDeviceError = 8,
                                  esrExecutionError = 16, esrCommandError = 32;
    /// The operation status register's bits: a program is running (also
    /// while it is paused or held), it is paused, it is held.
    static constexpr std::uint16_t operPaused = 256, operHeld = 512, operRunning = 16384;
    /// The questionable status register's bits: the line fell late in the
    /// last run (SCPI's time bit), the generator does not answer.
    static constexpr std::uint16_t quesTime = 4, quesNoGenerator = 512;

    /// An instrument on `link` (which outlives it), calling itself `version`.
    ScpiInstrument(DevIO &link, std::string version);
    /// Stops a run that is on, with the generator at rest.
    ~ScpiInstrument();
    ScpiInstrument(const ScpiInstrument &) = delete;
    ScpiInstrument &operator=(const ScpiInstrument &) = delete;

    /// Asks the generator on the link who it is, as a run does first.
    void identify();

    /// Carries out `m` for `client`: the answers to its queries, each
    /// ending in a newline ("" when it asked nothing). A fault goes to the
    /// client's error queue.
    /// A *OPC? or *WAI during a run does not block: the rest of `m` waits
    /// for the run's end (waiting() is true, and nothing is answered yet),
    /// and resume() carries it out then.
    std::string execute(Client &client, const scpi::Message &m);
    /// A message of `client` waits for the end of the run.
    bool waiting(const Client &client) const { return client.pending.has_value(); }
    /// Once the run has ended, carries out the rest of the waiting message and
    /// gives its answers ("" when it asked nothing); nothing while the run is
    /// on (or nothing waits).
    std::optional<std::string> resume(Client &client);
    /// Drops the waiting message, and what *OPC waits for: its client's
    /// device clear, or its client has gone.
    void cancelWait(Client &client);
    /// Brings the client's status up to date with the run (its events, a
    /// *OPC): the server calls it as it waits.
    void poll(Client &client);
    /// The client's status byte, as *STB? and a serial poll read it.
    std::uint8_t statusByte(Client &client);
    /// Gives `client` control of the program and the run, unless another
    /// client has it (false); VXI-11's lock.
    bool takeControl(Client &client);
    /// Gives up the control that `client` has, if it has it (false if not).
    bool releaseControl(Client &client);
    /// Puts an error in `client`'s queue, with its event bit: a fault that
    /// the server found in how the client reads (-410, -420).
    void report(Client &client, int code, const std::string &text);
    /// The generator last found ("Tarnix model 2"), or "none".
    std::string generatorText() const;
    /// The generator's port, as *IDN? names it.
    std::string portText() const { return link.port[0] != '\0' ? link.port : "none"; }
    /// The port that SYSTem:COMMunicate:TCPip:CONTrol? gives.
    void setControlPort(std::uint16_t port) { controlPort = port; }
    /// The client in control of the program and the run; null when none is.
    const Client *inControlNow() const { return controller; }
    /// The instrument's own client, for a front end that serves one.
    Client &own() { return *ownClient; }
    std::string execute(const scpi::Message &m) { return execute(own(), m); }
    bool waiting() const { return waiting(*ownClient); }
    std::optional<std::string> resume() { return resume(own()); }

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
    std::mutex mu; // the session, for abort() from another thread
    std::unique_ptr<RunSession> session;
    std::uint64_t runs = 0; ///< the runs started, the one on included
    std::function<std::string()> busy;
    std::function<void(const PlayedStep &)> stepSent;
    Client *current = nullptr;    ///< the client whose message is carried out
    const std::string *answersSoFar = nullptr; ///< of that message, not yet sent
    Client *controller = nullptr; ///< the client in control, if any
    std::uint16_t controlPort = 0;
    std::uint64_t controlAsks = 0;
    std::unique_ptr<Client> ownClient;

    /// Puts an error in the current client's queue, with its event bit.
    void error(int code, const std::string &text);
    /// Puts how the last run ended in the current client's error queue,
    /// once, when it failed.
    void noteEnd();
    std::uint16_t operationNow();
    std::uint16_t questionableNow();
    /// Whether the current client may change the program or the run; it
    /// takes control when nobody has it. Else says why in its error queue.
    bool inControl();
    std::string unit(const scpi::Unit &u);
    bool playing() const;

    /// One form of a command: its header, the query or the setting form,
    /// and whether that form takes parameters.
    struct Form {
        const char *header = nullptr;
        bool query = false;
        bool parameters = false;
        bool control = false; ///< it changes the program or the run: only from the client in control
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
    std::string armOperationComplete(const scpi::Unit &u);
    std::string eventStatus(const scpi::Unit &u);
    std::string eventEnable(const scpi::Unit &u);
    std::string statusByteAnswer(const scpi::Unit &u);
    std::string serviceEnable(const scpi::Unit &u);
    std::string selfTest(const scpi::Unit &u);
    std::string scpiVersion(const scpi::Unit &u);
    std::string errorCount(const scpi::Unit &u);
    std::string allErrors(const scpi::Unit &u);
    std::string operationEvent(const scpi::Unit &u);
    std::string operationCondition(const scpi::Unit &u);
    std::string operationEnable(const scpi::Unit &u);
    std::string questionableEvent(const scpi::Unit &u);
    std::string questionableCondition(const scpi::Unit &u);
    std::string questionableEnable(const scpi::Unit &u);
    std::string presetStatus(const scpi::Unit &u);
    std::string lockRequest(const scpi::Unit &u);
    std::string lockRelease(const scpi::Unit &u);
    std::string controlPortAnswer(const scpi::Unit &u);
    /// The register `value` (or `event`, read and cleared), or `enable` set
    /// from the unit's number from 0 to `max`.
    std::string enableRegister(const scpi::Unit &u, std::uint16_t &enable, unsigned max);
    /// The current client's events of one register, read and cleared.
    std::string takeEvents(std::uint16_t Client::*event);
    /// Latches the rising conditions into the current client's event registers.
    void latch(Client &client);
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
