#pragma once
/// The engine: one run of a frequency program on its own thread. It checks
/// the program in a test pass, then plays it on the generator in a run pass.

#include "engine/Clock.h"
#include "engine/Convert.h"
#include "engine/Hash.h"
#include "engine/LineTime.h"
#include "engine/SleepRest.h"
#include "engine/StepObserver.h"
#include "engine/UI.h"
#include "engine/WaitAccount.h"
#include "link/DevIO.h"
#include "ZeltCommon.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <string>
#include <thread>
#include <vector>

struct repeatStkEntry {
    unsigned int count; ///< passes still to run, the current one included
    unsigned int line;  ///< line index of the repeat statement
};

/// What a run tells its owner beside the run display, as it happens.
enum class RunNote {
    guardian, ///< no guardian watches the port, and why
    heldUp,   ///< the engine woke far later than it asked to (a stopped process, say)
    awake,    ///< the computer cannot be kept awake, and why
    slept,    ///< the computer slept during the run
};


class FGen {
    Waker waker; // before the flags, which wake it

public:
    using BudgetEnd = BudgetSpent::End;

    /// Copies `i_prog` and identifies the generator on the calling thread.
    /// Without a clock the engine keeps real time.
    FGen(DevIO *i_dio, const char *i_prog, UI *igdi, Clock *i_clock = nullptr);
    /// An engine for a dry run: no link, and the generator `model` given
    /// instead of identified. Nothing is sent anywhere.
    FGen(const GeneratorModel &model, const char *i_prog, UI *igdi, Clock *i_clock);
    /// Stops a run still in progress and waits for its resting commands.
    ~FGen();
    FGen(const FGen &) = delete;
    FGen &operator=(const FGen &) = delete;

    /// The number that the run's finished report carries, so that its owner
    /// can tell it from the report of an earlier run.
    void setRunId(unsigned long id) { runId = id; }
    /// Starts the run on the engine's own thread.
    void start();
    /// Waits for the run to end (from any number of threads at once).
    void join();

    /// Hears every step of the run pass; set before the run starts. Null: none.
    void setStepObserver(StepObserver *o) { observer = o; }

    /// The program time of the whole run as a dry run of the same text found
    /// it, pauses, loops and cdwells included; from any thread, before the
    /// run or during it (a plan may be ready only once it plays). The time
    /// display and the outcome's total then tell it, not the test pass's
    /// sum of dwells.
    void setPlannedTotal(std::int64_t ms)
    {
        plannedTotalMs = ms;
        plannedNews = true;
        waker.notify(); // a waiting engine shows it at once
    }

    /// Bounds the run; set before it starts.
    void setBudget(const RunBudget &b) { budget = BudgetSpent(b); }
    /// Which limit of the budget ended the run, if one did.
    BudgetEnd budgetEnd() const { return budget.end(); }

    /// Called on the engine's thread with the scheduling its run pass got
    /// (real-time or normal, in words), and again if it gives real-time back.
    /// Runs on the steady clock only: a dry run keeps normal scheduling.
    void onScheduling(std::function<void(const std::string &)> fn) { schedulingReport = std::move(fn); }

    /// Called on the engine's thread once the test pass has ended, with
    /// what it found: the run time is then known without a second check.
    void onChecked(std::function<void(const RunOutcome &)> fn) { checkedReport = std::move(fn); }

    /// Called on the engine's thread with each note of the run.
    void onNote(std::function<void(RunNote, const std::string &)> fn) { noteReport = std::move(fn); }

    /// Called on the engine's thread when the run pass starts playing, goes
    /// idle or plays again, and when the run ends (whether or not it played).
    void onActivity(std::function<void(RunActivity)> fn) { activity.onChange(std::move(fn)); }

    /// Called on the engine's thread at the very end, after the display
    /// heard it, with how the run went.
    void onEnded(std::function<void(const RunOutcome &)> fn) { endReport = std::move(fn); }

    /// The computer is about to sleep: the engine throws away what the port
    /// holds, rests the generator and holds the run (a paused run stays
    /// paused). Returns once the generator has its resting commands, the
    /// run is over, or `timeoutMs` has passed. Any thread. When the run goes
    /// on, the generator first gets back every setting it had.
    void restForSleep(int timeoutMs);

    int Entry();
    /// The whole run: identify, prepare, test pass, start state, run pass, rest state.
    void myRun();

    // Text preparation.
    static char *toLowerCase(char *str);
    void splitTokens();
    void stripComments();

    // Interpreter.
    bool parseProg(bool testMode);
    void syntaxError(const char *str);

    // Frequency synthesis.
    bool setXtal();
    /// Takes the clocks and limits of `model`.
    void applyModel(const GeneratorModel &model);
    bool constFreq(int channel, double freq, double inDuty);
    bool runSingle(double inFreq, int inDwell);

    // Duty, wave, offset and channel output.
    bool setDuty(int channel, double tmpDuty, bool iconvert);
    bool setWave(int inWave, bool show);
    /// Sends channel A's wave shape and keeps it as the one on the wire.
    bool sendWave(int inWave);
    bool setOffset(double tmpOffset, bool adjust);
    bool chanHigh(int channel);
    bool chanLow(int channel);
    bool reset();

    // Timing.
    /// Waits `millis` ms of program time; Pause, Hold, Skip and Stop act here.
    void msleep(std::int64_t millis);
    /// The estimate has outgrown what it can count; it stays at its top.
    bool estimateTooLong() const;
    /// What the time display shows for an estimate that has outgrown its count.
    static constexpr const char *tooLongText = "too long";
    /// "%dh%dm%ds" of a count of seconds.
    static void millis2HourStr(std::int64_t secs, char *str, std::size_t size);

    /// The commands of the window and of the runner's signals; each wakes a waiting engine.
    Flag done{waker};
    Flag hold{waker};
    Flag skip{waker};
    Flag pause{waker};

    double maxFreq[3];      ///< the highest frequency of channel A and of channel B, in Hz
    bool testOnly;          ///< myRun stops after the test pass and sends nothing more

    /// How the run went, once it has ended (or its test pass, with testOnly).
    /// The lines whose steps take longer on the line than their dwell, as the
    /// run (or a dry run) found them.
    const std::vector<SlowLine> &slowLines() const { return lineTime.slowLines(); }
    RunOutcome outcome() const;

    /// Program time played so far, in ms.
    std::int64_t elapsedMs() const { return elapsedTime; }
    /// Lower-cases the text, cuts it into lines and cuts the comments, as a run does first.
    void prepareText();
    /// The lines of the prepared text.
    unsigned int lineCount() const { return lines; }
    const char *lineText(unsigned int i) const { return i < lines && progToken != nullptr ? progToken[i] : ""; }

private:
    std::function<void(const RunOutcome &)> checkedReport;
    std::function<void(const RunOutcome &)> endReport;
    std::function<void(RunNote, const std::string &)> noteReport;
    ActivityReport activity;
    /// Rests the generator for a sleep and waits until the run is let go on.
    void sleepRest();
    /// The resting commands, after throwing away what the port still holds
    /// when `purge`; waits for them to leave. `observed`: the observer hears
    /// both channels fall silent.
    void restGenerator(bool purge, bool observed);
    /// How long a Pause lasts before the computer may sleep again.
    static constexpr std::int64_t idlePauseUs = 60000000;
    Flag sleepComing{waker};
    SleepHandshake sleepHandshake;
    /// So that a generator rested in the middle of a run can get them back.
    GeneratorSettings settings;
    bool sendBytes(const u8 *bytes, std::size_t len);
    void note(RunNote what, const std::string &text);
    HeldUps heldUps;
    std::int64_t totalTime; ///< ms the test pass added up; 64 bits so that no program overflows it
    bool estimateTime;      ///< the total can be told in advance
    std::atomic<std::int64_t> plannedTotalMs{-1}; ///< see setPlannedTotal; -1: none
    std::atomic<bool> plannedNews{false};          ///< a planned total came: show it now
    /// The time display tells a total: the test pass's, or the plan's.
    bool timeTold() const { return estimateTime || (testPassed && plannedTotalMs.load() >= 0); }
    /// The total it tells, in ms.
    std::int64_t toldTotal() const
    {
        const std::int64_t planned = plannedTotalMs.load();
        return testPassed && planned >= 0 ? planned : totalTime;
    }
    bool leaveDiag;         ///< a program error has been reported
    bool testPassed;        ///< the test pass found no error
    /// errno of the first write to the generator that failed, 0 if none did.
    int writeError;
    bool generatorFound = false; ///< the last identity query of this engine was answered
    bool paused;
    UI *gdi;
    double calDutyA;
    double bDuty;
    double sinTable[128];
    int dwell;
    std::int64_t elapsedTime; ///< ms of waits completed
    std::int64_t nextTime;
    int displayDelay;
    unsigned int N;
    unsigned int lc;
    unsigned int lines;
    int device;
    unsigned int maxLines;
    int progChan;
    double offset;
    double fuzz;
    double fuzzStep;
    double converge;
    double convergeStep;
    double bFreq;
    double nw;
    double Nw;
    double xtal;
    double pXtal;
    double nwx;
    double Nwx;
    double vDutyM;
    double vDutyB;
    double vGateM;
    double vGateB;
    double vGateDuty;
    double xtals[4];
    double pXtals[4];
    int repeatStkPtr;
    repeatStkEntry repeatStack[25];
    int wave;
    int waveSent = 1; ///< the wave shape last sent, which the steps report
    char msg[80];
    DevIO *sio;
    Convert conv;
    char *prog;
    char **progToken;
    HashTable *labels;

    enum class Step { goOn, fail, finish };
    using Handler = Step (FGen::*)(char *token, bool testMode);
    struct Statement {
        const char *keyword;
        Handler run;
        const char *form; ///< the keyword and its operands, e.g. "dwell time"
    };
    static const Statement statements[];
    /// The statement of `keyword`, null for a word that is none: the one
    /// lookup that the run, the editor and the help share.
    static const Statement *statementOf(const char *keyword);
    // The language's words for the editor and the help (Language.h), from the table.
    friend bool isLanguageKeyword(const std::string &token);
    friend std::string statementForm(const std::string &keyword);
    friend std::vector<std::string> languageKeywords();

    void myInit(const char *i_prog);
    Step dispatch(char *token, bool testMode);
    Step fail(const char *message);
    char *nextToken(const char *separators);

    bool number(const char *separators, double *value);
    int channelOf(const char *op) const;

    Step doFrequency(char *token, bool testMode);
    Step doDwell(char *token, bool testMode);
    Step doCdwell(char *token, bool testMode);
    Step doExit(char *token, bool testMode);
    Step doLabel(char *token, bool testMode);
    Step doGoto(char *token, bool testMode);
    Step doRepeat(char *token, bool testMode);
    Step doEnd(char *token, bool testMode);
    Step doPrint(char *token, bool testMode);
    Step doPause(char *token, bool testMode);
    Step doSweep(char *token, bool testMode);
    Step doFuzz(char *token, bool testMode);
    Step doConverge(char *token, bool testMode);
    Step doBand(bool testMode, const char *syntaxError, const char *rangeError, double *amount, double *step,
                double *other);
    Step doProgram(char *token, bool testMode);
    Step doWave(char *token, bool testMode);
    Step doDuty(char *token, bool testMode);
    Step doRawDuty(char *token, bool testMode);
    Step doOffset(char *token, bool testMode);
    Step doRawOffset(char *token, bool testMode);
    Step setOffsetFrom(bool testMode, const char *missing, double plus, double minus, bool adjust);
    Step doPulse(char *token, bool testMode);
    Step doBackfreq(char *token, bool testMode);
    Step doVgate(char *token, bool testMode);
    Step doVbackfreq(char *token, bool testMode);
    Step setCoupling(bool testMode, int back, double slope, double off, double duty, const char *tooHigh);
    Step doVduty(char *token, bool testMode);

    bool runFuzz(double f);
    bool runConverge(double f);

    bool send(std::initializer_list<u8> bytes);
    bool sendFreqA(std::uint32_t word);
    bool sendFreqB(std::uint32_t word);
    std::uint32_t wordA(double f) const;
    std::uint32_t wordB(double f) const;
    int linePos(unsigned int line) const;
    void showTimeAt(std::int64_t p);
    bool linkLost();
    /// Says once that the run's guardian has ended, if it has.
    void checkGuardian();
    /// Keeps the first failure's errno and ends the run, as Stop does.
    void linkFailed(int err);
    void waitFor(std::uint64_t seen, std::int64_t deadlineUs);

    // The parts of a step's wait (msleep).
    class StopWatch;
    struct StepWait;
    /// Waits out the step's dwell and its commands' time on the line, with
    /// Pause, a sleep, Skip and Stop.
    void dwellOut(StepWait &w);
    /// Pause begins (or goes on): channel B falls silent and the step's time stands.
    void pauseStep(StepWait &w);
    /// The run goes on after a Pause, `atMs` into the step.
    void resumeStep(StepWait &w, std::int64_t atMs);
    /// Stretches the step while Hold is on.
    void holdWhileAsked(StepWait &w);
    /// Counts the step's program time and links it into the chain of steps.
    void endStep(const StepWait &w, std::int64_t ownLineUs);

    /// Counts one statement or step of the run pass against the budget,
    /// and gives back real-time scheduling to a program that never waits.
    void spend();

    /// Real-time scheduling for the run pass, where the system grants it.
    void raiseScheduling();
    void lowerScheduling(const char *why);

    std::function<void(const std::string &)> schedulingReport;
    bool realtimeOn = false;
    std::int64_t cpuAtWaitUs = 0; ///< the thread's CPU time when it last waited
    /// Tells the observer, if any, that `channel` now plays `frequency`.
    /// Tells the observer of a step; `resting`: the run's resting commands,
    /// which belong to no line of the program.
    void observe(int channel, double frequency, bool heldLow, std::int64_t atMs, bool resting = false);

    StepObserver *observer = nullptr;
    std::int64_t resumeAtMs = -1; ///< program time of a Pause's release, while it is played
    double dutyAsked[2] = {50, 50}; ///< the last duty asked for each channel, in percent
    unsigned long runId = 0;
    BudgetSpent budget;
    DevIO noLink;          ///< the link of a dry run, never opened
    GeneratorModel fixedModel; ///< a dry run's generator
    bool dryRun = false;
    Clock *clock;
    SteadyClock ownClock;
    std::thread worker;
    std::mutex joining; ///< one thread joins; the others wait for it to have joined
    /// How long the end of a run waits for the resting commands to leave the port.
    static constexpr int restDrainMs = 1000;
    std::int64_t chainUs; ///< planned end of the last undisturbed wait, or -1
    /// When the bytes the link has taken will have left the port, on the
    /// engine's clock; those since the last count start at `from` at the earliest.
    std::int64_t lineFreeAt(std::int64_t from) { return lineTime.freeAt(sio->bytesToLine, from); }
    /// Waits until the bytes written so far have left the port, or Stop.
    void waitForLine();
    /// The program line being played, from 1; 0 for none.
    unsigned int currentLine() const { return progToken != nullptr && lc < lines ? lc + 1 : 0; }
    LineTime lineTime;
    std::int64_t wroteUs = -1; ///< when the last write since the last step seen returned, on the engine's clock
    char line[500];
    char errMsg[259];
    unsigned int errLine = 0; ///< the line of the error in errMsg
    char *tokSave;
};
