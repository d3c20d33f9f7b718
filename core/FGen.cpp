/*
 * Plays a text program of frequencies and keywords on a signal generator, as byte commands written
 * through sio and timed on clock. The same handlers go over the lines twice: a test pass checks
 * operands, collects labels and adds up the time, then a playing pass sends commands, waits in
 * msleep and may move lc for loops and jumps. A failed write sets done, which ends the pass as a
 * stop does. myRun keeps the order: prepare, test, play, bring the outputs to rest, close the
 * link, report. A dry run takes the same path with a given model and no link.
 */
#include "FGen.h"

#include "Realtime.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double twoTo24 = 16777216.0;
constexpr double twoTo29 = 536870912.0;
constexpr double twoTo32 = 4294967296.0;

// A wait that begins within this long after the planned end of the last one
// is measured from that planned end, so a run of short steps does not drift
// by the time spent writing and displaying between them.
constexpr std::int64_t chainLimitUs = 50000;

// How often a waiting engine looks whether its port has gone.
constexpr std::int64_t linkCheckUs = 250000;

// No comma here: an operand runs on to the next blank, while between statements a comma separates
// too. So "100,200" is two frequencies, but in "dwell 5,300" the operand is "5,300" as a whole.
constexpr char lastOperand[] = " \t\n\r";
constexpr char statementSeparators[] = ", \t\n\r";

// The integer part of `v` as a 64-bit integer, limited to that range.
std::int64_t toInt64(double v)
{
    // Converting a double outside the integer's range is undefined in C++, so NaN and both ends
    // are caught first; 9.2e18 lies just below 2^63.
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// The value that a command field of `bits` bits carries for `v`: its integer
// part, or the nearest end of the field's range when `v` lies outside it. A
// value too large for its command is never wrapped to an unrelated one.
std::uint32_t fieldValue(double v, unsigned bits)
{
    // Shifting a 32-bit value by 32 is undefined, so the full width has a constant of its own. For
    // 8 bits the top is 255: 127.9 becomes 127, and 300 becomes 255.
    const double top = bits >= 32 ? 4294967295.0 : static_cast<double>((std::uint32_t{1} << bits) - 1);
    if (!(v > 0))
        return 0; // negatives and NaN
    if (v >= top)
        return static_cast<std::uint32_t>(top);
    return static_cast<std::uint32_t>(v);
}

u8 level(double v)
{
    return static_cast<u8>(fieldValue(v, 8));
}

// Adds `ms` to an estimate, which stays at INT64_MAX once it has reached it.
void addSaturating(std::int64_t &total, std::int64_t ms)
{
    // The comparison subtracts instead of adding, so it cannot overflow itself. This needs a total
    // that is not negative; totalTime starts at 0 and only grows here.
    if (ms > 0)
        total = ms > INT64_MAX - total ? INT64_MAX : total + ms;
}

int toIntMs(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= INT_MAX)
        return INT_MAX;
    if (v <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Program time of one wait: a stop-watch on the engine's clock that can stand still.
class StopWatch {
public:
    StopWatch(Clock &c, std::int64_t startUs) : clock(c), start(startUs) {}
    // Elapsed time without the pauses. Started at 1000000 us, paused for 200000 us in all and read
    // at 1700000 us, it gives 500 ms. During a pause reading() returns the moment the pause began,
    // so the result stands still.
    std::int64_t timeMs() { return (reading() - start - pausedUs) / 1000; }
    /// Real time at which the reading will be `ms`, while it runs.
    std::int64_t whenMs(std::int64_t ms) const { return start + pausedUs + ms * 1000; }
    void pause() { pausedAt = clock.nowUs(); }
    void resume()
    {
        pausedUs += clock.nowUs() - pausedAt;
        pausedAt = -1;
    }
    bool wasPaused() const { return pausedUs != 0 || pausedAt >= 0; }
    std::int64_t startUs() const { return start; }

private:
    std::int64_t reading() { return pausedAt >= 0 ? pausedAt : clock.nowUs(); }
    Clock &clock;
    std::int64_t start;
    // Sum of the finished pauses; the one still going on is added by resume().
    std::int64_t pausedUs = 0;
    // Clock reading at which the current pause began, or -1 while the watch runs. resume() needs a
    // pause() before it, since it subtracts this value.
    std::int64_t pausedAt = -1;
};

} // namespace

// Every keyword of the language; any other token is a frequency.
const FGen::Statement FGen::statements[] = {
    {"cdwell", &FGen::doCdwell},     {"converge", &FGen::doConverge}, {"pulse", &FGen::doPulse},
    {"pause", &FGen::doPause},       {"dwell", &FGen::doDwell},       {"duty", &FGen::doDuty},
    {"__duty", &FGen::doRawDuty},    {"exit", &FGen::doExit},         {"backfreq", &FGen::doBackfreq},
    {"vduty", &FGen::doVduty},       {"vbackfreq", &FGen::doVbackfreq}, {"vgate", &FGen::doVgate},
    {"vpulse", &FGen::doVgate},      {"sweep", &FGen::doSweep},       {"fuzz", &FGen::doFuzz},
    {"label", &FGen::doLabel},       {"print", &FGen::doPrint},       {"offset", &FGen::doOffset},
    {"__offset", &FGen::doRawOffset}, {"repeat", &FGen::doRepeat},    {"end", &FGen::doEnd},
    {"goto", &FGen::doGoto},         {"program", &FGen::doProgram},   {"wave", &FGen::doWave},
};

// setXtal talks to the device through sio, so the link has to be set before it is called; myInit
// does not touch sio.
FGen::FGen(DevIO *i_dio, const char *i_prog, UI *igdi, Clock *i_clock)
    : gdi(igdi), prog(nullptr), progToken(nullptr), labels(nullptr),
      clock(i_clock != nullptr ? i_clock : &ownClock)
{
    myInit(i_prog);
    sio = i_dio;
    setXtal();
}

FGen::FGen(const GeneratorModel &model, const char *i_prog, UI *igdi, Clock *i_clock)
    : gdi(igdi), prog(nullptr), progToken(nullptr), labels(nullptr), fixedModel(model),
      dryRun(true), clock(i_clock != nullptr ? i_clock : &ownClock)
{
    myInit(i_prog);
    sio = &noLink;
    setXtal();
}

// The worker reads and frees the same buffers, so it must have ended before they are freed here.
// After a full run myRun has set the three pointers to null, and freeing null does nothing.
FGen::~FGen()
{
    if (worker.joinable()) {
        done = true;
        worker.join();
    }
    std::free(prog);
    std::free(progToken);
    delete labels;
}

void FGen::myInit(const char *i_prog)
{
    paused = false;
    calDutyA = 0.0;
    bDuty = 0.0;
    // Half a turn of a cosine, from 1 at index 0 down to -1 at index 127; setDuty looks up the
    // duty byte of the later models in it.
    for (int k = 0; k < 128; ++k)
        sinTable[k] = std::cos(M_PI * k / 127);
    dwell = 180000;
    totalTime = 0;
    elapsedTime = 0;
    nextTime = 0;
    estimateTime = true;
    displayDelay = 500;
    N = 0;
    lc = 0;
    lines = 0;
    device = 4;
    maxLines = 10000;
    progChan = 0;
    offset = 0.0;
    fuzz = 0.0;
    fuzzStep = 0.1;
    converge = 0.0;
    convergeStep = 0.1;
    bFreq = 0.0;
    nw = twoTo24;
    Nw = twoTo29;
    xtal = 50000000.0;
    pXtal = 800000.0;
    // Word units for each Hz: a frequency times this factor is the number sent to the generator.
    // For channel A, 2^29 / 50000000 is about 10.737, so 1000 Hz becomes the word 10737.
    // applyModel replaces both factors once the model is known.
    nwx = nw / pXtal;
    Nwx = Nw / xtal;
    maxFreq[0] = maxFreq[1] = maxFreq[2] = 0.0;
    vDutyM = 0.0;
    vDutyB = 50.0;
    vGateM = 0.0;
    vGateB = 0.0;
    vGateDuty = 50.0;
    xtals[0] = 5000000.0;
    xtals[1] = 50000000.0;
    xtals[2] = 180000000.0;
    xtals[3] = 0.0;
    pXtals[0] = 800000.0;
    pXtals[1] = 1600000.0;
    pXtals[2] = 16000000.0 / 11;
    pXtals[3] = 0.0;
    repeatStkPtr = -1;
    std::memset(repeatStack, 0, sizeof repeatStack);
    wave = 1;
    msg[0] = '\0';
    leaveDiag = false;
    writeError = 0;
    testOnly = false;
    testPassed = false;
    chainUs = -1;
    line[0] = '\0';
    errMsg[0] = '\0';
    tokSave = nullptr;
    // The run works on its own copy, because lower-casing, line splitting and comment removal all
    // write into the text.
    if (i_prog != nullptr) {
        const std::size_t n = std::strlen(i_prog);
        prog = static_cast<char *>(std::malloc(n + 2));
        if (prog != nullptr)
            std::memcpy(prog, i_prog, n + 1);
    }
}

void FGen::start()
{
    worker = std::thread([this] { Entry(); });
}

void FGen::join()
{
    if (worker.joinable())
        worker.join();
}

int FGen::Entry()
{
    myRun();
    return 0;
}

void FGen::myRun()
{
    progChan = 0;
    lines = 0;
    gdi->clear();
    // The limits in maxFreq must be set before the test pass, which checks the program's
    // frequencies against them.
    setXtal();

    // Keywords are compared with strcmp against lower-case names, so the whole text is lowered
    // first. Labels thus ignore case, and the text of a print is shown in lower case.
    if (prog != nullptr)
        toLowerCase(prog);
    // Lines are split before comments are cut: each line is then a string of its own, and cutting
    // at "#" cannot swallow the lines after it.
    splitTokens();
    stripComments();

    labels = new (std::nothrow) HashTable(50);
    if (labels == nullptr || labels->size != 50) {
        syntaxError("not 50");
        leaveDiag = true;
    }

    // Nothing is played unless the whole text passes this check, which also fills the label table
    // that goto needs later.
    testPassed = parseProg(true);
    if (testPassed && !testOnly) {
        raiseScheduling();
        // The starting state; a write that fails ends the run before the next one.
        bool started = reset() && send({'w', 1});
        if (started)
            gdi->showAWave("square");
        progChan = 0;
        started = started && runSingle(0.0, 1);
        bDuty = 50.0;
        started = started && setDuty(progChan, 50.0, true) && setDuty(1, bDuty, true);
        offset = 100.0;
        started = started && setOffset(0.0, false);
        if (started)
            gdi->showStatus("running");
        started = started && chanHigh(1);

        if (started)
            parseProg(false);

        gdi->showFreq(0, "", nullptr);
        gdi->showFreq(1, "", nullptr);
        gdi->showStatus("stopped");
        // The way to rest is the same whether the pass ended, failed or was stopped: send does not
        // look at done, so these commands are tried after a stop too. If the link has failed,
        // linkFailed keeps the first error.
        reset();
        if (send({'c', 0}) && sendFreqB(0)) {
            observe(0, 0, false, elapsedTime);
            observe(1, 0, true, elapsedTime);
        }
        setOffset(0.0, false);
        lowerScheduling(nullptr);
    }

    done = true;
    sio->close();
    std::free(prog);
    prog = nullptr;
    std::free(progToken);
    progToken = nullptr;
    if (labels != nullptr) {
        labels->free_table();
        delete labels;
        labels = nullptr;
    }
    gdi->doneRun();
    // errMsg holds its own copy of the faulty line, so freeing the program text above loses
    // nothing. It is handed on only when leaveDiag says that a message was written.
    RunResult result;
    result.runId = runId;
    result.testPassed = testPassed;
    if (leaveDiag)
        result.error = errMsg;
    result.linkErrno = writeError;
    result.totalKnown = estimateTime;
    result.totalMs = totalTime;
    result.elapsedMs = elapsedTime;
    gdi->finished(result);
}

// ---- Text preparation ----

char *FGen::toLowerCase(char *str)
{
    for (char *p = str; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return str;
}

// Builds a table of line starts that point into prog itself, with each line break replaced by an
// end of string. Text without a break is one line, and a break at the very end adds an empty last
// line. The table must not outlive prog.
void FGen::splitTokens()
{
    lines = 0;
    if (prog == nullptr)
        return;
    progToken = static_cast<char **>(std::malloc(maxLines * sizeof(char *)));
    if (progToken == nullptr)
        return;
    progToken[0] = prog;
    lines = 1;
    for (;;) {
        char *nl = std::strchr(progToken[lines - 1], '\n');
        if (nl == nullptr)
            return;
        *nl = '\0';
        char *next = nl + 1;
        if (*next == '\r')
            ++next;
        if (lines == maxLines) {
            // Long generated programs are welcome: the table grows.
            char **bigger = static_cast<char **>(std::realloc(progToken, 2 * maxLines * sizeof(char *)));
            if (bigger == nullptr)
                return;
            progToken = bigger;
            maxLines *= 2;
        }
        progToken[lines++] = next;
    }
}

void FGen::stripComments()
{
    for (unsigned int i = 0; i < lines; ++i) {
        // The first "#" ends the line wherever it stands, even inside the text of a print.
        if (char *hash = std::strchr(progToken[i], '#'))
            *hash = '\0';
    }
}

// ---- Interpreter ----

char *FGen::nextToken(const char *separators)
{
    // Goes on in the line that parseProg began, through the shared tokSave. A handler must take
    // its operands in both passes, or parseProg would read them as statements.
    return strtok_r(nullptr, separators, &tokSave);
}

bool FGen::parseProg(bool testMode)
{
    // No text, or a stop asked for before the pass began, counts as passed and not as an error.
    if (progToken == nullptr || done)
        return true;
    lc = 0;
    while (lc < lines) {
        // strtok_r writes into what it splits, so it works on a copy. The line in progToken must
        // stay whole for the second pass, for loops that come back to it and for error messages.
        std::snprintf(line, sizeof line, "%s", progToken[lc]);
        for (char *tok = strtok_r(line, statementSeparators, &tokSave); tok != nullptr && !done;
             tok = nextToken(statementSeparators)) {
            switch (dispatch(tok, testMode)) {
            case Step::goOn: break;
            case Step::fail: return false;
            case Step::finish: return true;
            }
        }
        // This also follows a jump. goto and end repeat set lc to the line of the label or repeat,
        // so play goes on with the line after it; statements behind a repeat on its own line are
        // therefore played once.
        ++lc;
        if (done)
            break;
    }
    gdi->clear();
    return true;
}

// The keyword table is searched from the front, and what is not in it is tried as a frequency. A
// misspelt keyword thus ends in doFrequency, which reports the word itself.
FGen::Step FGen::dispatch(char *token, bool testMode)
{
    if (!testMode)
        spend();
    for (const Statement &s : statements) {
        if (std::strcmp(token, s.keyword) == 0)
            return (this->*s.run)(token, testMode);
    }
    return doFrequency(token, testMode);
}

// Records the message for the final result and shows it, but does not stop anything: the caller
// has to return Step::fail. lc counts from 0 and the message from 1, and lc must still be at the
// faulty line.
void FGen::syntaxError(const char *str)
{
    const char *text = lc < lines && progToken != nullptr ? progToken[lc] : "";
    // 255 bytes: the message is cut to 254 characters, whatever the line holds.
    std::snprintf(errMsg, 255, "ERROR: %s\nnear line %u:\n   %s", str, lc + 1, text);
    gdi->syntaxError(errMsg);
    leaveDiag = true;
}

FGen::Step FGen::fail(const char *message)
{
    syntaxError(message);
    return Step::fail;
}

FGen::Step FGen::doFrequency(char *token, bool testMode)
{
    double f = 0;
    if (!conv.str2dbl(token, &f))
        return fail(token);
    // Written as !(f > 0) so that NaN is refused as well as 0 and negatives. The limit is that of
    // the program channel, which is why doProgram changes progChan in the test pass too.
    if (!(f > 0) || f > maxFreq[progChan])
        return fail("Frequency out of range");
    if (testMode) {
        // A negative dwell counts cycles, not milliseconds, so it adds nothing to the estimate.
        if (dwell > 0)
            addSaturating(totalTime, dwell);
        return Step::goOn;
    }
    bool ok;
    // Compared with 0 and not tested for a positive value, because an amount in percent is stored
    // as a negative number.
    if (fuzz != 0)
        ok = runFuzz(f);
    else if (converge != 0)
        ok = runConverge(f);
    else
        ok = runSingle(f, dwell);
    return ok ? Step::goOn : Step::fail;
}

bool FGen::number(const char *separators, double *value)
{
    char *op = nextToken(separators);
    return op != nullptr && conv.str2dbl(op, value);
}

// 0 for "a", 1 for "b", -1 for anything else.
int FGen::channelOf(const char *op) const
{
    if (op != nullptr && op[0] != '\0' && op[1] == '\0') {
        if (op[0] == 'a')
            return 0;
        if (op[0] == 'b')
            return 1;
    }
    return -1;
}

// ---- Flow control ----

FGen::Step FGen::doExit(char *, bool testMode)
{
    // The test pass goes on past an exit, so the rest of the text is checked and labels behind it
    // are known to goto.
    return testMode ? Step::goOn : Step::finish;
}

FGen::Step FGen::doLabel(char *, bool testMode)
{
    // The name is taken in the playing pass as well, although unused there; otherwise it would be
    // read as the next statement.
    char *name = nextToken(lastOperand);
    if (!testMode)
        return Step::goOn;
    if (name == nullptr)
        return fail("label:syntax error");
    if (labels != nullptr)
        labels->insert(name, static_cast<int>(lc));
    return Step::goOn;
}

FGen::Step FGen::doGoto(char *, bool testMode)
{
    char *name = nextToken(lastOperand);
    if (name == nullptr)
        return fail("goto:syntax error");
    // A jump can repeat or leave out steps, so the sum of all steps no longer tells the running
    // time.
    estimateTime = false;
    // The label may stand further down and not be in the table yet, so it is looked up only while
    // playing.
    if (testMode)
        return Step::goOn;
    const int target = labels != nullptr ? labels->lookup(name) : -1;
    if (target < 0 || static_cast<unsigned int>(target) >= lines)
        return fail("label does not exist");
    lc = static_cast<unsigned int>(target);
    return Step::goOn;
}

FGen::Step FGen::doRepeat(char *, bool)
{
    double count = 0;
    if (!number(lastOperand, &count))
        return fail("repeat:syntax error");
    // The upper limit is the largest unsigned 32-bit value, so the conversion below fits. A
    // fraction is dropped: 2.9 gives two rounds.
    if (count < 1 || count > 4294967295.0)
        return fail("repeat:invalid number");
    // Levels use the indexes 0 to 24, so 25 loops can be nested; -1 means that no loop is open.
    if (repeatStkPtr > 23)
        return fail("repeat:too many levels");
    ++repeatStkPtr;
    repeatStack[repeatStkPtr].count = static_cast<unsigned int>(count);
    repeatStack[repeatStkPtr].line = lc;
    return Step::goOn;
}

FGen::Step FGen::doEnd(char *, bool testMode)
{
    char *op = nextToken(lastOperand);
    if (op == nullptr || std::strcmp(op, "repeat") != 0)
        return fail("end:syntax error");
    if (repeatStkPtr < 0)
        return fail("end:missing repeat");
    estimateTime = false;
    repeatStkEntry &top = repeatStack[repeatStkPtr];
    // count holds the rounds still to play, the current one included. With repeat 3 it goes back
    // at 3 and at 2, and at 1 it leaves the loop, after three rounds. The test pass leaves at
    // once, so it reads each loop body a single time.
    if (!testMode && top.count > 1) {
        --top.count;
        lc = top.line;
    } else {
        --repeatStkPtr;
    }
    return Step::goOn;
}

FGen::Step FGen::doPrint(char *, bool testMode)
{
    char *text = nextToken("\n\r");
    if (text == nullptr)
        return fail("print:syntax error");
    if (!testMode)
        gdi->showStatus(text);
    return Step::goOn;
}

FGen::Step FGen::doPause(char *, bool testMode)
{
    double seconds = 0;
    if (!number(lastOperand, &seconds))
        return fail("pause:syntax error");
    if (seconds < 0)
        return fail("pause:value out of range");
    if (testMode)
        return Step::goOn;
    // 64 bits: a pause of any length the language can write is waited in full.
    const std::int64_t ms = toInt64(seconds * 1000);
    // A pause under displayDelay, 500 ms, leaves the shown frequency in place.
    if (ms >= displayDelay)
        gdi->showFreq(progChan, "", nullptr);
    // chanLow leaves bFreq and bDuty as they are, so constFreq can bring channel B back after the
    // wait. If bFreq is 0, constFreq sets the channel high instead.
    if (!chanLow(1))
        return Step::fail;
    msleep(ms);
    if (!constFreq(1, bFreq, bDuty))
        return Step::fail;
    gdi->showStatus("running");
    return Step::goOn;
}

// ---- Sweeps and bands ----

FGen::Step FGen::doSweep(char *, bool testMode)
{
    double start = 0, end = 0, step = 0;
    if (!number(" \t", &start) || !number(" \t", &end) || !number(lastOperand, &step))
        return fail("sweep:syntax error");
    if (start < 0 || end < 0 || !(step > 0))
        return fail("sweep:value out of range");
    if (testMode) {
        // Both ends are played, hence the 1: from 100 to 200 in steps of 10 makes 11 steps, or
        // 11000 ms at a dwell of 1000.
        if (dwell > 0)
            addSaturating(totalTime, toInt64(dwell * (std::fabs(end - start) / step + 1)));
        return Step::goOn;
    }
    if (end >= start) {
        // Adding a fraction again and again gathers rounding errors; the margin of 0.001 Hz keeps
        // the last step from being lost to them. runSingle passes over a frequency above the
        // channel's limit without a wait, and the sweep goes on.
        for (double f = start; f <= end + 0.001 && !done; f += step)
            if (!runSingle(f, dwell))
                return Step::fail;
    } else {
        for (double f = start; f >= end - 0.001 && !done; f -= step)
            if (!runSingle(f, dwell))
                return Step::fail;
    }
    gdi->showFreq(progChan, " ", " ");
    return Step::goOn;
}

FGen::Step FGen::doFuzz(char *, bool testMode)
{
    return doBand(testMode, "fuzz:syntax error", "fuzz:value out of range", &fuzz, &fuzzStep, &converge);
}

FGen::Step FGen::doConverge(char *, bool testMode)
{
    return doBand(testMode, "converge:syntax error", "converge:value out of range", &converge, &convergeStep, &fuzz);
}

// fuzz and converge: an amount (in Hz, or in percent with "%") and a step.
// A non-zero amount switches the other mode off.
FGen::Step FGen::doBand(bool testMode, const char *syntaxError, const char *rangeError, double *amount, double *step,
                        double *other)
{
    char *amountText = nextToken(" \t");
    char *stepText = nextToken(lastOperand);
    if (amountText == nullptr || stepText == nullptr)
        return fail(syntaxError);
    const std::size_t len = std::strlen(amountText);
    const bool percent = len > 1 && amountText[len - 1] == '%';
    if (percent)
        amountText[len - 1] = '\0';
    double a = 0, s = 0;
    if (!conv.str2dbl(amountText, &a) || !conv.str2dbl(stepText, &s))
        return fail(syntaxError);
    // In Hz the step may be at most the whole band, twice the amount. An amount of 0 therefore
    // needs a step of 0, which is how the mode is switched off. With percent the width is not
    // known until a frequency is played.
    if (a < 0 || s < 0 || (!percent && s > 2 * a))
        return fail(rangeError);
    if (testMode)
        return Step::goOn;
    // The sign carries the unit: "2%" is stored as -2, and at 1000 Hz the run methods turn it into
    // 20 Hz. At most one of the two modes is on, which doFrequency relies on when it tests fuzz
    // first.
    if (a != 0)
        *other = 0;
    *amount = percent ? -a : a;
    *step = s;
    return Step::goOn;
}

bool FGen::runFuzz(double f)
{
    // With 5 Hz around 1000 and a step of 1, the band runs from 995 to 1005 and n is 10; a dwell
    // of 180000 ms then holds each frequency for 18000. A dwell in cycles is divided the same way
    // and stays negative.
    const double width = fuzz >= 0 ? fuzz : f * -fuzz / 100;
    double low = f - width;
    if (low < 0)
        low = 0;
    const double high = f + width;
    // A step of 0 makes the count infinite: every hold is then 0.
    const std::int64_t n = toInt64((high - low) / fuzzStep);
    const int t = n != 0 ? static_cast<int>(dwell / n) : 0;
    if (low <= high) {
        do {
            if (done)
                break;
            if (!runSingle(low, t))
                return false;
            low += fuzzStep;
        } while (!(f + width < low));
    }
    gdi->showFreq(progChan, " ", " ");
    return true;
}

// Closes in on f from both sides. With f = 1000, an amount of 10 and a step of 5, pairs is 2.5 and
// n is 2: it plays 990, 1010, 995, 1005 and last 1000. The dwell is shared by these 2 * n + 1
// steps, a fifth each.
bool FGen::runConverge(double f)
{
    const double c = converge >= 0 ? converge : f * -converge / 100;
    const double pairs = c / convergeStep + 0.5;
    std::int64_t n = 0;
    std::int64_t t = 0;
    if (!(pairs < INT_MAX)) {
        // A step of 0: no pairs, and the step's own frequency is held for the whole dwell.
        t = dwell;
    } else {
        n = static_cast<std::int64_t>(pairs);
        t = n != 0 ? dwell / (2 * n + 1) : 0;
    }
    const double lo = f - c, hi = f + c;
    for (std::int64_t i = 0; i < n && !done; ++i) {
        if (!runSingle(lo + i * convergeStep, static_cast<int>(t)) ||
            !runSingle(hi - i * convergeStep, static_cast<int>(t)))
            return false;
    }
    if (!runSingle(f, static_cast<int>(t)))
        return false;
    gdi->showFreq(progChan, " ", " ");
    return true;
}

// ---- Channel settings ----

FGen::Step FGen::doProgram(char *, bool testMode)
{
    char *op = nextToken(lastOperand);
    if (op == nullptr)
        return fail("program:syntax error");
    const int chan = channelOf(op);
    if (chan < 0)
        return fail("program:invalid channel");
    gdi->showFreq(progChan, "", nullptr);
    progChan = chan;
    if (testMode)
        return Step::goOn;
    // The new program channel starts at half duty, and the other one is set high until a statement
    // gives it a frequency. Results not tested here are no loss: a failed write has set done, and
    // parseProg stops at the next token.
    setDuty(progChan, 50, true);
    if (chan == 0) {
        chanHigh(1);
        if (!setWave(wave, true))
            return Step::fail;
    } else {
        chanHigh(0);
    }
    return Step::goOn;
}

FGen::Step FGen::doWave(char *, bool testMode)
{
    char *chan = nextToken(" \t");
    char *shape = nextToken(lastOperand);
    if (chan == nullptr || shape == nullptr)
        return fail("wave:syntax error");
    if (std::strcmp(shape, "square") == 0)
        wave = 1;
    else if (std::strcmp(shape, "sine") == 0)
        wave = 0;
    else
        return fail("wave:syntax error");
    if (std::strcmp(chan, "a") != 0)
        return fail("wave:invalid channel");
    // wave stays in force for channel A afterwards: constFreq and doProgram send it again.
    if (!testMode && !setWave(wave, true))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doDuty(char *, bool testMode)
{
    double v = 0;
    if (!number(lastOperand, &v))
        return fail("duty:syntax error");
    if (v < 0 || v > 100)
        return fail("duty:value out of range");
    if (!testMode) {
        // A slope of 0 ends an earlier vduty; otherwise runSingle would replace this duty at the
        // next frequency.
        vDutyM = 0;
        vDutyB = v;
        setDuty(progChan, v, true);
    }
    return Step::goOn;
}

FGen::Step FGen::doRawDuty(char *, bool testMode)
{
    double v = 0;
    if (!number(lastOperand, &v))
        return fail("__duty:syntax error");
    if (v < 0 || v > 127)
        return fail("duty:value out of range");
    if (!testMode)
        setDuty(progChan, v, false);
    return Step::goOn;
}

FGen::Step FGen::doOffset(char *, bool testMode)
{
    return setOffsetFrom(testMode, "offset:syntax error", 100, 0, true);
}

// __offset: "+" and "-" the other way round, and the value sent as it stands.
FGen::Step FGen::doRawOffset(char *, bool testMode)
{
    return setOffsetFrom(testMode, "__offset:syntax error", 0, 100, false);
}

// With adjust, "+" means 100 and goes out as byte 0, while "-" means 0 and goes out as 127.
FGen::Step FGen::setOffsetFrom(bool testMode, const char *missing, double plus, double minus, bool adjust)
{
    char *op = nextToken(lastOperand);
    double v = 0;
    if (op == nullptr)
        return fail(missing);
    if (std::strcmp(op, "+") == 0)
        v = plus;
    else if (std::strcmp(op, "-") == 0)
        v = minus;
    else if (!conv.str2dbl(op, &v))
        return fail("offset:syntax error");
    offset = v;
    if (!testMode && !setOffset(v, adjust))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doPulse(char *, bool testMode)
{
    double freq = 0, duty = 0;
    if (!number(" \t", &freq) || !number(lastOperand, &duty))
        return fail("pulse:syntax error");
    if (duty < 0 || duty > 100 || freq < 0)
        return fail("pulse:value out of range");
    // The channels are 0 and 1, so this is the one that does not play the program. A frequency of
    // 0 is allowed and sets it high through constFreq.
    const int back = 1 - progChan;
    if (freq > maxFreq[back])
        return fail("pulse:frequency too high");
    if (!testMode && !constFreq(back, freq, duty))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doBackfreq(char *, bool testMode)
{
    char *chanText = nextToken(" \t");
    double freq = 0, duty = 0;
    if (chanText == nullptr || !number(" \t", &freq) || !number(lastOperand, &duty) || std::strlen(chanText) != 1)
        return fail("backfreq:syntax error");
    if (duty < 0 || duty > 100)
        return fail("backfreq:duty out of range");
    const int chan = channelOf(chanText);
    if (chan < 0)
        return fail("backfreq:invalid channel");
    // The steps of the program set the frequency of their own channel, so only the other one may
    // be given a fixed one here.
    if (chan == progChan)
        return fail("backfreq:channel is program");
    if (!testMode && !constFreq(chan, freq, duty))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doVgate(char *, bool testMode)
{
    double slope = 0, off = 0, duty = 0;
    if (!number(" \t", &slope) || !number(" \t", &off) || !number(lastOperand, &duty))
        return fail("vpulse:syntax error");
    // A negative offset is refused only without a slope. With one, the sum may still be positive,
    // and runSingle raises a negative result to 0.
    if (duty < 0 || duty > 100 || (slope == 0 && off < 0))
        return fail("vpulse:value out of range");
    return setCoupling(testMode, 1 - progChan, slope, off, duty, "pulse:frequency too high");
}

// vbackfreq is vgate with the back channel named, and messages of its own.
FGen::Step FGen::doVbackfreq(char *, bool testMode)
{
    char *chanText = nextToken(" \t");
    double slope = 0, off = 0, duty = 0;
    if (chanText == nullptr || !number(" \t", &slope) || !number(" \t", &off) || !number(lastOperand, &duty) ||
        std::strlen(chanText) != 1)
        return fail("vbackfreq:syntax error");
    if (duty < 0 || duty > 100 || (slope == 0 && off < 0))
        return fail("vbackfreq:value out of range");
    const int chan = channelOf(chanText);
    if (chan < 0)
        return fail("vbackfreq:invalid channel");
    if (chan == progChan)
        return fail("vbackfreq:channel is program");
    return setCoupling(testMode, chan, slope, off, duty, "vbackfreq:frequency too high");
}

// Both passes keep the coupling; a slope of 0 sets the back channel once instead.
FGen::Step FGen::setCoupling(bool testMode, int back, double slope, double off, double duty, const char *tooHigh)
{
    vGateM = slope;
    vGateB = off;
    vGateDuty = duty;
    // Storing the 0 above has already ended an earlier coupling. With a slope the limit cannot be
    // checked yet, since the result depends on each frequency; runSingle caps it instead.
    if (slope != 0)
        return Step::goOn;
    if (off > maxFreq[back])
        return fail(tooHigh);
    if (!testMode && !constFreq(back, off, duty))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doVduty(char *, bool testMode)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!number(" \t", &x1) || !number(" \t", &y1) || !number(" \t", &x2) || !number(lastOperand, &y2))
        return fail("vduty:syntax error");
    if (x1 == x2)
        return fail("vduty:x1=x2");
    if (testMode)
        return Step::goOn;
    // The straight line through both points: 20 percent at 100 Hz and 40 at 200 give a slope of
    // 0.2 and a base of 0, so 150 Hz gets 30 percent.
    vDutyM = (y2 - y1) / (x2 - x1);
    vDutyB = y1 - vDutyM * x1;
    // runSingle computes a duty only for a slope other than 0, so a flat line is sent once, here.
    if (vDutyM == 0)
        setDuty(progChan, vDutyB, true);
    return Step::goOn;
}

FGen::Step FGen::doDwell(char *, bool)
{
    char *op = nextToken(lastOperand);
    if (op == nullptr)
        return fail("dwell:syntax error");

    // Unit letters: each at most once, never first, in the order h, m, s,
    // the last one ending the operand.
    static const char units[3] = {'h', 'm', 's'};
    static const double unitSeconds[3] = {3600, 60, 1};
    const std::size_t len = std::strlen(op);
    // Place of each unit letter, or -1 if it is absent. "1h30m" gives 1, 4 and -1; the parts "1"
    // and "30" then make 3600 + 1800 = 5400 seconds.
    long pos[3] = {-1, -1, -1};
    for (std::size_t i = 0; i < len; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (op[i] != units[k])
                continue;
            if (i == 0 || pos[k] >= 0)
                return fail("dwell:syntax error");
            pos[k] = static_cast<long>(i);
        }
    }
    long last = -1;
    for (int k = 0; k < 3; ++k) {
        if (pos[k] < 0)
            continue;
        if (pos[k] <= last)
            return fail("dwell:syntax error");
        last = pos[k];
    }
    // Digits behind the last unit would have no unit of their own, so "1h30" is refused.
    if (last >= 0 && last != static_cast<long>(len) - 1)
        return fail("dwell:syntax error");

    double seconds = 0;
    if (last < 0) {
        if (!conv.str2dbl(op, &seconds))
            return fail("dwell:syntax error");
    } else {
        char *part = op;
        for (int k = 0; k < 3; ++k) {
            if (pos[k] < 0)
                continue;
            op[pos[k]] = '\0';
            double v = 0;
            if (!conv.str2dbl(part, &v))
                return fail("dwell:syntax error");
            seconds += v * unitSeconds[k];
            part = op + pos[k] + 1;
        }
    }
    // The limits keep the result between 1 and 2147480000 ms, which fits an int and stays
    // positive; a negative dwell would mean cycles.
    if (seconds < 0.001 || seconds > 2147480)
        return fail("dwell:value out of range");
    dwell = static_cast<int>(seconds * 1000);
    return Step::goOn;
}

FGen::Step FGen::doCdwell(char *, bool)
{
    char *op = nextToken(lastOperand);
    double n = 0;
    if (op == nullptr || !conv.str2dbl(op, &n))
        return fail("cdwell:syntax error");
    if (n < 1 || n > 2147480000)
        return fail("cdwell:value out of range");
    // The length of a step now depends on its frequency. The count is stored as a negative dwell,
    // which runSingle converts: 100 cycles at 50 Hz become 2000 ms.
    estimateTime = false;
    dwell = -static_cast<int>(n);
    return Step::goOn;
}

// ---- Generator commands ----

bool FGen::send(std::initializer_list<u8> bytes)
{
    // One call writes one whole command. The result is 0 or an error number, and that number ends
    // up in the run's result by way of linkFailed.
    const int rc = sio->writeDevice(bytes.begin(), static_cast<int>(bytes.size()));
    if (rc != 0)
        linkFailed(rc);
    return rc == 0;
}

void FGen::linkFailed(int err)
{
    // Later writes fail because of the first failure, so only the first error is kept.
    if (writeError == 0)
        writeError = err;
    done = true; // the run cannot go on: end it as Stop does
}

bool FGen::sendFreqA(std::uint32_t w)
{
    // The highest byte goes first. Models up to 3 take a word of 24 bits and later ones 32, so the
    // length must match the limit used in wordA.
    if (device <= 3)
        return send({'N', static_cast<u8>(w >> 16), static_cast<u8>(w >> 8), static_cast<u8>(w)});
    return send({'N', static_cast<u8>(w >> 24), static_cast<u8>(w >> 16), static_cast<u8>(w >> 8), static_cast<u8>(w)});
}

bool FGen::sendFreqB(std::uint32_t w)
{
    return send({'n', static_cast<u8>(w >> 16), static_cast<u8>(w >> 8), static_cast<u8>(w)});
}

// The channel's own limit computes to 2^24 on models 1 to 3, one more than
// the word holds: like every value out of range, it goes out as the highest word.
std::uint32_t FGen::wordA(double f) const
{
    return fieldValue(f * Nwx + 0.5, device <= 3 ? 24 : 32);
}

std::uint32_t FGen::wordB(double f) const
{
    return fieldValue(f * nwx + 0.5, 24);
}

bool FGen::reset()
{
    // The link reports only success or failure here, so EIO stands in for an error number.
    if (sio->reset())
        return true;
    linkFailed(EIO);
    return false;
}

// ---- Frequency synthesis ----

bool FGen::setXtal()
{
    if (dryRun) {
        applyModel(fixedModel);
        return fixedModel.found;
    }
    reset();
    // The identity is asked for up to three times, stopping at the first answer. The model is
    // applied even without one, since the limits and factors have to be set before any frequency
    // is checked.
    const bool found = sio->readID() || sio->readID() || sio->readID();
    if (!found)
        gdi->errMsg("Device not found");
    applyModel(sio->model());
    return found;
}

void FGen::applyModel(const GeneratorModel &model)
{
    // An index outside 0 to 2 falls back on the last entry, so the table is not read out of
    // bounds.
    xtal = model.X >= 0 && model.X <= 2 ? xtals[model.X] : xtals[2];
    pXtal = model.x >= 0 && model.x <= 2 ? pXtals[model.x] : pXtals[2];
    device = model.device;
    Nw = twoTo29;
    maxFreq[1] = 50000.0;
    // With 2^29 this is xtal / 32: a crystal of 50000000 Hz allows 1562500 Hz.
    maxFreq[0] = xtal / Nw * twoTo24;
    if (device > 3) {
        Nw = twoTo32;
        maxFreq[0] = 72000000.0;
    }
    // The factors depend on Nw, xtal and pXtal, so they come after all three are settled.
    Nwx = Nw / xtal;
    nwx = nw / pXtal;
}

bool FGen::constFreq(int channel, double freq, double inDuty)
{
    // A frequency of 0 means a steady high output, not a stopped one.
    if (freq == 0.0)
        return chanHigh(channel);
    if (channel == 1) {
        const std::uint32_t w = wordB(freq);
        // Kept before sending, so that the output can be restored after a pause. setDuty then
        // replaces bDuty with the value after its limits.
        bFreq = freq;
        bDuty = inDuty;
        if (!sendFreqB(w) || !setDuty(1, inDuty, true))
            return false;
    } else if (channel == 0) {
        N = wordA(freq);
        if (!sendFreqA(N) || !setDuty(0, inDuty, true) || !send({'w', static_cast<u8>(wave)}))
            return false;
        if (wave == 1)
            gdi->showAWave("square");
        else if (wave == 0)
            gdi->showAWave("sine");
    }
    // While msleep resumes from a pause, elapsedTime still stands at the start of the step;
    // resumeAtMs then gives the true moment within it.
    observe(channel, freq, false, resumeAtMs >= 0 ? resumeAtMs : elapsedTime);
    // The display is cut and not rounded: 12.349 shows as 12.34.
    std::snprintf(msg, sizeof msg, "%.2lf HZ", std::trunc(freq * 100.0) / 100.0);
    gdi->showFreq(channel, msg, nullptr);
    return true;
}

// Reports a change of output to the observer, if there is one. The duty is the one asked for,
// before calibration and limits, and line is 0 when lc is past the last line.
void FGen::observe(int channel, double frequency, bool heldLow, std::int64_t atMs)
{
    if (observer == nullptr || channel < 0 || channel > 1)
        return;
    PlayedStep s;
    s.timeMs = atMs;
    s.channel = channel;
    s.frequency = frequency;
    s.duty = dutyAsked[channel];
    s.wave = wave;
    s.heldLow = heldLow;
    s.line = progToken != nullptr && lc < lines ? lc + 1 : 0;
    observer->stepPlayed(s);
}

// With the lines "100" and "200", the second starts at 4 in the text and at 5 in the editor;
// runSingle subtracts 2 and gets 3, the end of the first.
int FGen::linePos(unsigned int l) const
{
    // The editor counts a line break as two positions.
    return static_cast<int>(progToken[l] - progToken[0]) + static_cast<int>(l);
}

void FGen::raiseScheduling()
{
    // Only the engine's own clock waits in real time, so a clock passed in from outside leaves the
    // scheduling alone.
    if (clock != &ownClock)
        return;
    const std::string got = realtime::raise(&realtimeOn);
    cpuAtWaitUs = realtime::threadCpuUs();
    if (schedulingReport)
        schedulingReport(got);
}

void FGen::lowerScheduling(const char *why)
{
    // realtimeOn makes a second call harmless, for example at the end of a run that already gave
    // the priority back. Without a reason nothing is reported.
    if (!realtimeOn)
        return;
    realtime::lower();
    realtimeOn = false;
    if (why != nullptr && schedulingReport)
        schedulingReport(std::string("normal (") + why + ")");
}

void FGen::spend()
{
    // A program that plays without waiting must not hold a core at real-time priority.
    if (realtimeOn && realtime::threadCpuUs() - cpuAtWaitUs > realtime::cpuLimitUs)
        lowerScheduling("real-time given back: the program ran 50 ms of CPU without waiting");
    // The playing pass counts each statement here and runSingle each frequency, so a plain
    // frequency counts as two. A limit of 0 means none, and budgetHit keeps the first limit that
    // was reached.
    if (budget.steps != 0 && ++spent >= budget.steps && budgetHit == BudgetEnd::none) {
        budgetHit = BudgetEnd::steps;
        done = true;
    }
}

bool FGen::runSingle(double inFreq, int inDwell)
{
    spend();
    // A skip asked for before this step must not cut it short.
    skip = false;
    // A frequency that cannot be played is no error: the step is passed over without a command or
    // a wait, so that a sweep or band reaching beyond the limits can go on.
    if (inFreq < 0 || done || progChan < 0 || progChan > 1 || inFreq > maxFreq[progChan])
        return true;
    if (inDwell < 0) {
        // A step of 0 Hz has no cycle time: it is held for the shortest wait.
        inDwell = inFreq > 0 ? toIntMs(inDwell / inFreq * -1000.0) : 0;
        // Less than a millisecond is cut to 0 by the conversion: one cycle at 2000 Hz would give
        // 0.5. The step is then held for 1 ms.
        if (inDwell <= 0)
            inDwell = 1;
    }

    // The coupled channel and the duty are set before the new frequency. With a slope of 0.5 and
    // an offset of 10, a step of 100 Hz gives the other channel 60 Hz; a result of 0 sets it high.
    if (vGateM != 0) {
        double g = vGateM * inFreq + vGateB;
        if (g < 0)
            g = 0;
        const int back = 1 - progChan;
        if (g > maxFreq[back])
            g = maxFreq[back];
        if (!constFreq(back, g, vGateDuty))
            return false;
    }
    if (vDutyM != 0)
        setDuty(progChan, vDutyM * inFreq + vDutyB, true);

    if (progChan == 0) {
        N = wordA(inFreq);
        if (!sendFreqA(N))
            return false;
    } else {
        bFreq = inFreq;
        N = wordB(inFreq);
        if (!sendFreqB(N))
            return false;
    }
    observe(progChan, inFreq, false, elapsedTime);

    int start = 0, end = 0;
    if (lc < lines) {
        start = linePos(lc);
        // The line ends just before the break in front of the next one.
        end = lc == lines - 1 ? start + 500 : linePos(lc + 1) - 2;
    }
    // Steps under 300 ms get the short form of the display, with an empty selection and no
    // formatted text, which keeps the work between fast steps small.
    if (inDwell <= 299) {
        gdi->highLite(start, start);
        gdi->showFastFreq(progChan);
    } else {
        std::snprintf(msg, sizeof msg, "%.2lf HZ", inFreq);
        gdi->showFreq(progChan, msg, nullptr);
        gdi->highLite(start, end);
    }

    msleep(inDwell);
    // A skip ends msleep even while hold is set; this loop then keeps the same frequency on until
    // hold is released or the run is stopped.
    while (hold && !done)
        msleep(200);
    return true;
}

// ---- Duty, wave, offset and channel output ----

bool FGen::setDuty(int channel, double tmpDuty, bool iconvert)
{
    // Only duties in percent are noted for the observer; the raw values of __duty and chanHigh are
    // not.
    if (iconvert && (channel == 0 || channel == 1))
        dutyAsked[channel] = tmpDuty;
    conv.dbl2str(tmpDuty, msg, 1, sizeof msg);
    if (channel == 1) {
        double d = tmpDuty;
        if (!(d > 0))
            d = 0.39;
        if (d >= 100)
            d = 99.6;
        // The limits above turn 0 into byte 1 and 100 into 254, while 50 gives 128. Byte 0 is what
        // chanLow sends, so a duty of 0 keeps the output apart from a channel held low.
        const u8 b = level(d * 255 / 100 + 0.5);
        bDuty = d;
        if (!send({'c', b}))
            return false;
        if (iconvert)
            gdi->showDuty(1, msg);
        return true;
    }
    if (channel != 0)
        return true;

    double d = tmpDuty;
    if (iconvert)
        d += calDutyA;
    u8 b = 0;
    if (device <= 3) {
        if (iconvert) {
            // These limits are 31 and 1 parts of 32, so a duty in percent becomes a byte from 1 to
            // 31; 50 gives 16.
            if (d > 96.875)
                d = 96.875;
            if (d < 3.125)
                d = 3.125;
        }
        b = level(d * 32 / 100 + 0.5);
    } else if (!iconvert) {
        b = level(d);
    } else if (d == 50.0) {
        // The table formula would give 62 here, so exactly half has a value of its own.
        b = 64;
    } else {
        double p = d / 100;
        if (!(p <= 0.9))
            p = 0.9;
        if (p < 0.1)
            p = 0.1;
        // The duty, kept between 10 and 90 percent, picks a point on the cosine; a higher duty
        // gives a lower byte. For 25 percent i is 32, the cosine about 0.703, q about 0.848 and
        // the byte 108.
        const int i = static_cast<int>(127 * p + 0.5);
        const double q = 0.5 * sinTable[i] + 0.5 - 0.003;
        b = level(127 * q + 0.5);
    }
    if (!send({'C', b}))
        return false;
    gdi->showDuty(0, iconvert || d != 0 ? msg : " ");
    return true;
}

bool FGen::setWave(int inWave, bool show)
{
    if (!send({'w', static_cast<u8>(inWave & 0xFF)}))
        return false;
    if (show && inWave == 1)
        gdi->showAWave("square");
    else if (show && inWave == 0)
        gdi->showAWave("sine");
    return true;
}

bool FGen::setOffset(double tmpOffset, bool adjust)
{
    double v = tmpOffset;
    if (adjust) {
        // The scale runs backwards, from 127 for 0 down to 0 for 100; 25 gives 95. The case for 50
        // matters, because the formula would make it 64 and not 63.
        if (tmpOffset == 0)
            v = 127;
        else if (tmpOffset == 100)
            v = 0;
        else if (tmpOffset == 50)
            v = 63;
        else
            v = (1 - tmpOffset / 100) * 127 + 0.5;
    }
    return send({'O', level(v)});
}

bool FGen::chanHigh(int channel)
{
    if (channel == 0 && device <= 3) {
        gdi->showAWave(" ");
        if (!sendFreqA(0) || !send({'C', 0xFF}))
            return false;
        gdi->showDuty(0, " ");
    } else if (channel == 0) {
        // The square wave is sent for this state only: the member wave keeps the program's own
        // choice, which constFreq or doProgram sends again later.
        if (!setWave(1, false))
            return false;
        gdi->showAWave(" ");
        if (!setDuty(0, 0.0, false))
            return false;
        N = 0x4CCCCCCD;
        if (!sendFreqA(N))
            return false;
        gdi->showDuty(0, " ");
    } else if (channel == 1) {
        // With bFreq at 0, a later pause ends in this method again, by way of constFreq. The
        // frequency word is 0 here as in chanLow; byte 1 instead of 0 makes the difference between
        // high and low.
        bFreq = 0.0;
        if (!send({'c', 1}) || !sendFreqB(0))
            return false;
        gdi->showDuty(1, " ");
    }
    observe(channel, 0, false, elapsedTime);
    return true;
}

// Acts on channel B whatever the argument. bFreq and bDuty are left alone, so the caller can
// restore the output.
bool FGen::chanLow(int)
{
    if (!send({'c', 0}) || !sendFreqB(0))
        return false;
    observe(1, 0, true, elapsedTime);
    return true;
}

// ---- Timing ----

bool FGen::estimateTooLong() const
{
    // addSaturating stops at this value, so it marks a sum that no longer fits.
    return totalTime == INT64_MAX;
}

// Takes seconds, not milliseconds: 3725 becomes 1h2m5s.
void FGen::millis2HourStr(std::int64_t secs, char *str, std::size_t size)
{
    std::snprintf(str, size, "%lldh%lldm%llds", static_cast<long long>(secs / 3600),
                  static_cast<long long>((secs % 3600) / 60), static_cast<long long>(secs % 60));
}

void FGen::showTimeAt(std::int64_t p)
{
    if (estimateTooLong()) {
        gdi->showTime(tooLongText, tooLongText);
        return;
    }
    // msg is used as two halves of 40 bytes, the total first and the remaining time second, so it
    // must hold at least 80. The rest is rounded to whole seconds: 7600 ms show as 8s.
    millis2HourStr(totalTime / 1000, msg, 40);
    std::int64_t r = toInt64((totalTime - p) / 1000.0 + 0.5);
    if (r < 0)
        r = 0;
    millis2HourStr(r, msg + 40, 40);
    gdi->showTime(msg, msg + 40);
}

bool FGen::linkLost()
{
    if (!sio->lost())
        return false;
    linkFailed(EIO);
    return true;
}

void FGen::waitFor(std::uint64_t seen, std::int64_t deadlineUs)
{
    // A lost port need not wake the waiting thread, so with an open link each wait is cut to 250
    // ms. Returning therefore does not mean that the deadline has passed: callers loop and look
    // again. A negative deadline means none.
    if (sio->open) {
        const std::int64_t check = clock->nowUs() + linkCheckUs;
        if (deadlineUs < 0 || deadlineUs > check)
            deadlineUs = check;
    }
    clock->waitUntil(waker, seen, deadlineUs);
    // Each wait restarts the CPU count that spend compares with its limit.
    if (realtimeOn)
        cpuAtWaitUs = realtime::threadCpuUs();
}

void FGen::msleep(std::int64_t millis)
{
    skip = false;
    const std::int64_t now = clock->nowUs();
    // If the last step was planned to end at 1000000 us and this one begins at 1003000, it is
    // measured from 1000000, so 100 ms end at 1100000. After a longer gap, or when chainUs is -1,
    // it starts from now.
    StopWatch sw(*clock, chainUs >= 0 && now >= chainUs && now - chainUs <= chainLimitUs ? chainUs : now);
    bool pausedHere = false;
    bool disturbed = false;
    std::int64_t counted = millis; // a skipped or stopped step counts whole

    for (;;) {
        // Read the count before the flags, so that no change slips between.
        const std::uint64_t seen = waker.generation();
        if (done || skip || linkLost()) {
            disturbed = true;
            break;
        }
        const std::int64_t t = sw.timeMs();
        const std::int64_t p = elapsedTime + t;
        if (budget.programMs != 0 && p >= budget.programMs && budgetHit == BudgetEnd::none) {
            // A dry run ends at its limit, and its program time says so.
            budgetHit = BudgetEnd::programTime;
            done = true;
            disturbed = true;
            // Only the time up to the limit counts: with 900 ms played and a limit of 1000, this
            // step adds 100.
            counted = std::max<std::int64_t>(0, budget.programMs - elapsedTime);
            break;
        }
        if (p >= nextTime && estimateTime && !hold) {
            nextTime = p + 5000;
            showTimeAt(p);
        }
        if (pause) {
            if (!paused) {
                // The watch stops before the commands go out, so the time spent sending them is
                // not taken from the step.
                sw.pause();
                pausedHere = true;
                paused = true;
                if (send({'c', 0}) && sendFreqB(0))
                    observe(1, 0, true, elapsedTime + sw.timeMs());
                gdi->showStatus("Paused");
            }
            disturbed = true;
            waitFor(seen, -1);
            continue;
        }
        if (t >= millis)
            break;
        if (paused) {
            paused = false;
            // paused can be left over from an earlier step that was skipped during its pause. This
            // watch was then never stopped, and resuming it would subtract from a start of -1.
            if (pausedHere)
                sw.resume();
            resumeAtMs = elapsedTime + t;
            constFreq(1, bFreq, bDuty);
            resumeAtMs = -1;
            gdi->showStatus("Running");
            disturbed = true;
        }
        // Wakes at the end of the step or at the next update of the time display, whichever comes
        // first; the loop then finds out which it was.
        std::int64_t deadline = sw.whenMs(millis);
        if (estimateTime && !hold && nextTime - elapsedTime < millis)
            deadline = std::min(deadline, sw.whenMs(nextTime - elapsedTime));
        waitFor(seen, deadline);
    }

    // After its own time a held step stays here without a deadline. This extra time is not added
    // to elapsedTime.
    for (;;) {
        const std::uint64_t seen = waker.generation();
        if (!hold || done || skip || linkLost())
            break;
        disturbed = true;
        waitFor(seen, -1);
    }

    skip = false;
    elapsedTime += counted;
    if (budget.programMs != 0 && elapsedTime >= budget.programMs && budgetHit == BudgetEnd::none) {
        budgetHit = BudgetEnd::programTime;
        done = true;
    }
    if (elapsedTime >= nextTime && estimateTime) {
        showTimeAt(elapsedTime);
        nextTime = elapsedTime + 5000;
    }
    // Only an undisturbed wait passes its planned end on to the next one. After a skip, pause or
    // hold that time would be wrong, so the next step starts afresh.
    chainUs = disturbed || paused || sw.wasPaused() ? -1 : sw.startUs() + millis * 1000;
}
