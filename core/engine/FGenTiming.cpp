// The engine: waits on its clock, with Pause, Hold, Skip and Stop, and the time display.

#include "engine/FGen.h"

#include "engine/FGenDetail.h"
#include "platform/Realtime.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace fgen;

namespace {

// A wait that begins within this long after the planned end of the last one
// is measured from that planned end, so a run of short steps does not drift
// by the time spent writing and displaying between them.
constexpr std::int64_t chainLimitUs = 50000;

// How often a waiting engine looks whether its port has gone, where the
// line cannot tell it; and whether its guardian has, where it can.
constexpr std::int64_t linkCheckUs = 250000;
constexpr std::int64_t guardianCheckUs = 5000000;

} // namespace

// Program time of one wait: a stop-watch on the engine's clock that can stand still.
class FGen::StopWatch {
public:
    StopWatch(Clock &c, std::int64_t startUs) : clock(c), start(startUs) {}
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
    std::int64_t pausedUs = 0;
    std::int64_t pausedAt = -1;
};

// ---- Timing ----

bool FGen::estimateTooLong() const
{
    return totalTime == INT64_MAX;
}

void FGen::millis2HourStr(std::int64_t secs, char *str, std::size_t size)
{
    std::snprintf(str, size, "%lldh%lldm%llds", static_cast<long long>(secs / 3600),
                  static_cast<long long>((secs % 3600) / 60), static_cast<long long>(secs % 60));
}

void FGen::showTimeAt(std::int64_t p)
{
    const std::int64_t total = toldTotal();
    if (total == INT64_MAX) {
        gdi->showTime(tooLongText, tooLongText);
        return;
    }
    millis2HourStr(total / 1000, msg, 40);
    std::int64_t r = toInt64((total - p) / 1000.0 + 0.5);
    if (r < 0)
        r = 0;
    millis2HourStr(r, msg + 40, 40);
    gdi->showTime(msg, msg + 40);
}

void FGen::checkGuardian()
{
    if (sio->guardianGone())
        note(RunNote::guardian, "the run is no longer guarded: its guardian process ended, and nothing will rest the "
                                "generator should this program end without doing so");
}

bool FGen::linkLost()
{
    checkGuardian();
    if (!sio->lost())
        return false;
    linkFailed(platform::serial::deviceGone);
    return true;
}

void FGen::waitFor(std::uint64_t seen, std::int64_t deadlineUs)
{
    if (sio->open) {
        const std::int64_t check = clock->nowUs() + (sio->lossWatched() ? guardianCheckUs : linkCheckUs);
        if (deadlineUs < 0 || deadlineUs > check)
            deadlineUs = check;
    }
    clock->waitUntil(waker, seen, deadlineUs);
    if (realtimeOn)
        cpuAtWaitUs = platform::realtime::threadCpuUs();
    // The run goes on from where it is, without a burst of the steps it
    // missed; the user is told.
    const std::int64_t late = deadlineUs < 0 ? 0 : clock->nowUs() - deadlineUs;
    if (heldUps.woke(late))
        note(RunNote::heldUp, heldUpText(late, currentLine()));
}

void FGen::waitForLine()
{
    const std::int64_t until = std::max(lineFreeAt(clock->nowUs()), clock->nowUs() + sio->driverBusyUs());
    for (;;) {
        const std::uint64_t seen = waker.generation();
        if (done || clock->nowUs() >= until)
            break;
        waitFor(seen, until);
    }
    chainUs = -1; // what comes next starts from now
}

// One step's wait as it goes: its stop-watch, and what Pause, a sleep and
// the line did to it.
struct FGen::StepWait {
    StopWatch sw;
    std::int64_t millis;
    std::int64_t wireUntil;          ///< the step's commands have left the port
    std::int64_t counted;            ///< program time it adds: a skipped or stopped step counts whole
    bool disturbed = false;          ///< no longer a link of the chain of steps
    bool pausedHere = false;         ///< a Pause began in this step
    std::int64_t pausedSinceUs = -1; ///< while paused, since when
};

void FGen::msleep(std::int64_t millis)
{
    const std::int64_t ownLineUs = lineTime.step(millis, currentLine());
    skip = false;
    const std::int64_t now = clock->nowUs();
    const std::int64_t start = chainUs >= 0 && now >= chainUs && now - chainUs <= chainLimitUs ? chainUs : now;
    // The step's commands are on their way: its dwell cannot end before
    // they have left the port, or the run would get ahead of the line.
    StepWait w{StopWatch(*clock, start), millis, std::max(lineFreeAt(start), now + sio->driverBusyUs()), millis};
    dwellOut(w);
    holdWhileAsked(w);
    endStep(w, ownLineUs);
}

void FGen::dwellOut(StepWait &w)
{
    for (;;) {
        // Read the count before the flags, so that no change slips between.
        const std::uint64_t seen = waker.generation();
        if (done || skip || linkLost()) {
            w.disturbed = true;
            return;
        }
        if (sleepComing) {
            // The step's own time stands while the generator rests.
            const bool running = !paused;
            if (running)
                w.sw.pause();
            sleepRest();
            if (running)
                w.sw.resume();
            w.disturbed = true;
            continue;
        }
        // Capped at the dwell, as Hold caps it: the time a step's commands
        // stretch it on the line is no program time.
        const std::int64_t t = std::min(w.sw.timeMs(), w.millis);
        const std::int64_t p = elapsedTime + t;
        if (budget.timeUp(p)) {
            // A dry run ends at its limit, and its program time says so.
            done = true;
            w.disturbed = true;
            w.counted = budget.timeLeft(elapsedTime);
            return;
        }
        if ((p >= nextTime || plannedNews.exchange(false)) && timeTold() && !hold) {
            nextTime = p + 5000;
            showTimeAt(p);
        }
        if (pause) {
            pauseStep(w);
            // A long pause lets the computer sleep again.
            if (w.pausedSinceUs >= 0 && clock->nowUs() - w.pausedSinceUs >= idlePauseUs)
                activity.to(RunActivity::idle);
            waitFor(seen, w.pausedSinceUs >= 0 && activity.last() == RunActivity::playing
                              ? w.pausedSinceUs + idlePauseUs
                              : -1);
            continue;
        }
        if (t >= w.millis) {
            if (clock->nowUs() >= w.wireUntil)
                return;
            waitFor(seen, w.wireUntil);
            continue;
        }
        if (paused)
            resumeStep(w, t);
        std::int64_t deadline = w.sw.whenMs(w.millis);
        if (timeTold() && !hold && nextTime - elapsedTime < w.millis)
            deadline = std::min(deadline, w.sw.whenMs(nextTime - elapsedTime));
        waitFor(seen, deadline);
    }
}

void FGen::pauseStep(StepWait &w)
{
    w.disturbed = true;
    if (paused)
        return;
    w.sw.pause();
    w.pausedHere = true;
    paused = true;
    if (send({'c', 0}) && sendFreqB(0))
        observe(1, 0, true, elapsedTime + std::min(w.sw.timeMs(), w.millis));
    gdi->showStatus("Paused");
    w.pausedSinceUs = clock->nowUs();
}

void FGen::resumeStep(StepWait &w, std::int64_t atMs)
{
    paused = false;
    if (w.pausedHere)
        w.sw.resume();
    resumeAtMs = elapsedTime + atMs;
    constFreq(1, bFreq, bDuty);
    resumeAtMs = -1;
    gdi->showStatus("Running");
    w.disturbed = true;
    w.pausedSinceUs = -1;
    activity.to(RunActivity::playing);
}

void FGen::holdWhileAsked(StepWait &w)
{
    for (;;) {
        const std::uint64_t seen = waker.generation();
        if (!hold || done || skip || linkLost())
            break;
        w.disturbed = true;
        if (sleepComing) {
            sleepRest();
            continue;
        }
        activity.to(RunActivity::idle);
        waitFor(seen, -1);
    }
    if (!done && activity.last() == RunActivity::idle && !pause)
        activity.to(RunActivity::playing);
}

void FGen::endStep(const StepWait &w, std::int64_t ownLineUs)
{
    skip = false;
    elapsedTime += w.counted;
    if (budget.timeUp(elapsedTime))
        done = true;
    if ((elapsedTime >= nextTime || plannedNews.exchange(false)) && timeTold()) {
        showTimeAt(elapsedTime);
        nextTime = elapsedTime + 5000;
    }
    chainUs = w.disturbed || paused || w.sw.wasPaused() ? -1 : w.sw.startUs() + w.millis * 1000;
    // Late on the line only when its own bytes outlast its dwell, and by as
    // much: an engine that woke late has its own "held up" note, and a
    // generator in the process, whose writes themselves take the line's
    // time, is late just as a port is.
    if (chainUs >= 0)
        lineTime.ended(w.millis, ownLineUs);
    // A step that its commands outlasted ended when they had left; the run
    // goes on from there, and the user is told at its end.
    if (chainUs >= 0 && w.wireUntil > chainUs)
        chainUs = w.wireUntil;
}
