// The engine: its life, the run sequence and the preparation of the text.

#include "engine/FGen.h"
#include "engine/ProgramText.h"

#include "engine/FGenDetail.h"
#include "platform/Realtime.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace fgen;


// The order matters: myInit resets the clocks to defaults and copies the text, and sio has to be
// set before setXtal, which identifies the generator over it.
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

FGen::~FGen()
{
    // Raising done also wakes an engine that is waiting, so the join does not sit out a long
    // dwell. After a run the pointers below are already null; the frees count for an engine that
    // never ran.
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
    lineTime = LineTime();
    line[0] = '\0';
    errMsg[0] = '\0';
    tokSave = nullptr;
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
    std::lock_guard<std::mutex> lock(joining);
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
    setXtal();

    prepareText();

    labels = new (std::nothrow) HashTable(50);
    if (labels == nullptr || labels->size != 50) {
        syntaxError("not 50");
        leaveDiag = true;
    }

    testPassed = parseProg(true);
    budget.endKnown(estimateTime && !estimateTooLong());
    if (checkedReport)
        checkedReport(outcome());
    if (testPassed && !testOnly) {
        std::string unguarded;
        if (!dryRun && !sio->guard(unguarded))
            note(RunNote::guardian, "no guardian: " + unguarded);
        activity.to(RunActivity::playing);
        raiseScheduling();
        // A pulled-out adapter wakes the waiting engine itself, where the
        // line can tell it: a dwell of hours is not woken to look.
        sio->onLoss([this] { waker.notify(); });
        // The line's time is counted from here: the queries before have gone.
        lineTime.startCounting(sio->bytesToLine);
        // The starting state; a write that fails ends the run before the next one.
        bool started = reset() && sendWave(1);
        if (started)
            gdi->showAWave("square");
        progChan = 0;
        // The starting state's own step outlasts its millisecond on the line
        // by design: the first step waits for it, but it is no late step.
        lineTime.setStartingState(true);
        started = started && runSingle(0.0, 1);
        lineTime.setStartingState(false);
        bDuty = 50.0;
        started = started && setDuty(progChan, 50.0, true) && setDuty(1, bDuty, true);
        offset = 100.0;
        started = started && setOffset(0.0, false);
        if (started)
            gdi->showStatus("running");
        started = started && chanHigh(1);
        // The program's first step begins once the generator has its
        // starting state, so that it is not made late by those commands.
        if (started)
            waitForLine();
        lineTime.programStarts();

        if (started)
            parseProg(false);

        // Its end since the last look is said too, however the run ended.
        checkGuardian();
        gdi->showFreq(0, "", nullptr);
        gdi->showFreq(1, "", nullptr);
        gdi->showStatus("stopped");
        // After Stop the line may still hold the step's commands: they are
        // thrown away, so that the resting commands go out at once.
        restGenerator(done, true);
        sio->onLoss(nullptr);
        lowerScheduling(nullptr);
    }

    done = true;
    sleepHandshake.runOver(); // before the owner hears it: a sleep's wait ends now
    activity.to(RunActivity::ended);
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
    RunOutcome result = outcome();
    result.runId = runId;
    gdi->finished(result);
    if (endReport)
        endReport(result);
}

void FGen::restGenerator(bool purge, bool observed)
{
    if (purge && (lineFreeAt(clock->nowUs()) > clock->nowUs() || sio->driverBusyUs() > 0))
        sio->purgeOutput();
    reset();
    const std::vector<u8> resting = DevIO::restingCommands();
    if (sendBytes(resting.data(), resting.size()) && observed) {
        observe(0, 0, false, elapsedTime, true);
        observe(1, 0, true, elapsedTime, true);
    }
    // At rest only once the generator has heard them.
    if (writeError == 0)
        sio->drain(restDrainMs, std::max<std::int64_t>(0, lineFreeAt(clock->nowUs()) - clock->nowUs()));
}

void FGen::restForSleep(int timeoutMs)
{
    sleepHandshake.waitForRest(timeoutMs, [this] { sleepComing = true; });
}

void FGen::sleepRest()
{
    sleepComing = false;
    const std::vector<std::vector<u8>> kept = settings.commands();
    restGenerator(true, false);
    if (!pause) {
        hold = true;
        gdi->showStatus("Hold");
    }
    activity.to(RunActivity::idle);
    for (;;) {
        sleepHandshake.rested(true);
        const std::uint64_t seen = waker.generation();
        if (done || skip || linkLost() || !(hold || pause))
            break;
        sleepComing = false; // a second sleep finds it at rest already
        waitFor(seen, -1);
    }
    sleepHandshake.rested(false);
    if (done)
        return;
    // The generator gets back every setting it had before the run goes on.
    for (const std::vector<u8> &command : kept)
        if (!sendBytes(command.data(), command.size()))
            return;
    activity.to(RunActivity::playing);
}

void FGen::note(RunNote what, const std::string &text)
{
    if (noteReport)
        noteReport(what, text);
}

// ---- Scheduling and budget ----

void FGen::raiseScheduling()
{
    if (clock != &ownClock)
        return;
    const std::string got = platform::realtime::raise(&realtimeOn);
    // The starting point for spend(), which measures CPU time used since the last wait.
    cpuAtWaitUs = platform::realtime::threadCpuUs();
    if (schedulingReport)
        schedulingReport(got);
}

void FGen::lowerScheduling(const char *why)
{
    if (!realtimeOn)
        return;
    platform::realtime::lower();
    realtimeOn = false;
    if (why != nullptr && schedulingReport)
        schedulingReport(std::string("normal (") + why + ")");
}

void FGen::spend()
{
    // A program that plays without waiting must not hold a core at real-time priority.
    if (realtimeOn && platform::realtime::threadCpuUs() - cpuAtWaitUs > platform::realtime::cpuLimitUs)
        lowerScheduling("real-time given back: the program ran 50 ms of CPU without waiting");
    if (budget.step())
        done = true;
}

// ---- Text preparation ----

void FGen::prepareText()
{
    if (prog != nullptr)
        toLowerCase(prog);
    splitTokens();
    // Must follow the splitting: a terminator written at a # in the uncut text would hide all the
    // lines after it.
    stripComments();
}

char *FGen::toLowerCase(char *str)
{
    programText::toLower(str);
    return str;
}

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
        char *next = programText::cutLine(progToken[lines - 1]);
        if (next == nullptr)
            return;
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
    for (unsigned int i = 0; i < lines; ++i)
        programText::cutComment(progToken[i]);
}


RunOutcome FGen::outcome() const
{
    RunOutcome o;
    o.testPassed = testPassed;
    o.programError = leaveDiag;
    if (leaveDiag) {
        o.error = errMsg;
        o.errorLine = errLine;
    }
    o.linkError = writeError;
    o.generatorFound = generatorFound;
    o.lateSteps = lineTime.lateSteps();
    o.lateUs = lineTime.lateUs();
    o.heldUps = heldUps.times();
    o.heldUpUs = heldUps.totalUs();
    o.totalKnown = timeTold();
    o.totalTooLong = timeTold() && toldTotal() == INT64_MAX;
    o.totalMs = toldTotal();
    o.elapsedMs = elapsedTime;
    return o;
}
