// The engine: generator commands, frequency synthesis, duty, wave, offset and channel output.

#include "engine/FGen.h"

#include "engine/FGenDetail.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace fgen;

// ---- Generator commands ----

bool FGen::send(std::initializer_list<u8> bytes)
{
    return sendBytes(bytes.begin(), bytes.size());
}

bool FGen::sendBytes(const u8 *bytes, std::size_t len)
{
    settings.sent(bytes, len);
    lineTime.sent(len);
    const std::int64_t writing = clock->nowUs();
    const int rc = sio->writeDevice(bytes, static_cast<int>(len));
    if (rc != 0) {
        linkFailed(rc);
        return false;
    }
    // Counted from the moment they were handed over: a driver whose writes
    // take a while (a USB adapter's) would otherwise have them leave late.
    lineFreeAt(writing);
    wroteUs = clock->nowUs();
    return true;
}

void FGen::linkFailed(int err)
{
    // Only the first error is kept, so that failures which follow from it do not hide the cause.
    if (writeError == 0)
        writeError = err;
    done = true; // the run cannot go on: end it as Stop does
}

bool FGen::sendFreqA(std::uint32_t w)
{
    // Models up to 3 take a word of 24 bits in three bytes, later ones 32 bits in four, with the
    // highest byte first.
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
    // The half rounds to the nearest word, and fieldValue keeps the result within the 24 bits that
    // sendFreqB sends.
    return fieldValue(f * nwx + 0.5, 24);
}

bool FGen::reset()
{
    lineTime.sent(11); // the Reset sequence
    if (sio->reset())
        return true;
    linkFailed(platform::serial::deviceGone);
    return false;
}

// ---- Frequency synthesis ----

bool FGen::setXtal()
{
    // A dry run has no generator to ask and takes the model it was given.
    if (dryRun) {
        applyModel(fixedModel);
        generatorFound = fixedModel.found;
        return fixedModel.found;
    }
    reset();
    // A line that took no byte of one query will take none of the next.
    bool found = false;
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        found = sio->readID();
        if (sio->queryError != 0)
            break;
    }
    generatorFound = found;
    if (!found)
        gdi->errMsg("Device not found");
    // Done even when no generator answered, so that the limits and factors used below are set in
    // each case.
    applyModel(sio->model());
    return found;
}

void FGen::applyModel(const GeneratorModel &model)
{
    // An index outside the table falls back to its last used entry, 2.
    xtal = model.X >= 0 && model.X <= 2 ? xtals[model.X] : xtals[2];
    pXtal = model.x >= 0 && model.x <= 2 ? pXtals[model.x] : pXtals[2];
    device = model.device;
    Nw = twoTo29;
    maxFreq[1] = 50000.0;
    // The highest frequency a 24-bit word can express: xtal / 2^29 * 2^24 is xtal / 32. Models
    // above 3 replace both this limit and the word scale.
    maxFreq[0] = xtal / Nw * twoTo24;
    if (device > 3) {
        Nw = twoTo32;
        maxFreq[0] = 72000000.0;
    }
    // Words per Hz, worked out once so that wordA and wordB need just one multiplication; they
    // must be renewed whenever the crystal or the scale changes.
    Nwx = Nw / xtal;
    nwx = nw / pXtal;
}

bool FGen::constFreq(int channel, double freq, double inDuty)
{
    // 0 Hz is not sent as a tone: the channel is set high instead.
    if (freq == 0.0)
        return chanHigh(channel);
    if (channel == 1) {
        const std::uint32_t w = wordB(freq);
        // Kept so that doPause and msleep can bring channel b back after holding it low. setDuty
        // then stores the duty again, within its limits.
        bFreq = freq;
        bDuty = inDuty;
        if (!sendFreqB(w) || !setDuty(1, inDuty, true))
            return false;
    } else if (channel == 0) {
        N = wordA(freq);
        // The wave is sent each time because chanHigh(0) may have left the generator on another
        // shape.
        if (!sendFreqA(N) || !setDuty(0, inDuty, true) || !sendWave(wave))
            return false;
        if (wave == 1)
            gdi->showAWave("square");
        else if (wave == 0)
            gdi->showAWave("sine");
    }
    // msleep sets resumeAtMs while it restores channel b after a pause, because elapsedTime does
    // not yet include the part of the step already played.
    observe(channel, freq, false, resumeAtMs >= 0 ? resumeAtMs : elapsedTime);
    std::snprintf(msg, sizeof msg, "%.2lf HZ", std::trunc(freq * 100.0) / 100.0);
    gdi->showFreq(channel, msg, nullptr);
    return true;
}

void FGen::observe(int channel, double frequency, bool heldLow, std::int64_t atMs, bool resting)
{
    if (observer == nullptr || channel < 0 || channel > 1)
        return;
    PlayedStep s;
    s.timeMs = atMs;
    s.channel = channel;
    s.frequency = frequency;
    s.duty = dutyAsked[channel];
    s.wave = waveSent; // the check may have left `wave` at another shape
    s.heldLow = heldLow;
    s.line = resting ? 0 : currentLine();
    if (!dryRun) {
        // From the step's last write, not from now: a thread that was held
        // up after it (the display, another process on a single processor)
        // did not hold the bytes back.
        const std::int64_t wrote = wroteUs >= 0 ? wroteUs : clock->nowUs();
        s.leftUs = std::max(wrote, lineFreeAt(wrote));
        wroteUs = -1; // a step that writes nothing left when it is seen
    }
    observer->stepPlayed(s);
}

int FGen::linePos(unsigned int l) const
{
    // The editor counts a line break as two positions.
    return static_cast<int>(progToken[l] - progToken[0]) + static_cast<int>(l);
}

// Plays one tone on the program channel: the coupled back channel first, then the duty, then the
// frequency, and after that the wait. False means that a write failed.
bool FGen::runSingle(double inFreq, int inDwell)
{
    spend();
    skip = false;
    // A frequency out of range is passed over and still counts as success, so a sweep or band that
    // runs past a limit goes on with its other tones.
    if (inFreq < 0 || done || progChan < 0 || progChan > 1 || inFreq > maxFreq[progChan])
        return true;
    if (inDwell < 0) {
        // A step of 0 Hz has no cycle time: it is held for the shortest wait.
        inDwell = inFreq > 0 ? toIntMs(inDwell / inFreq * -1000.0) : 0;
        if (inDwell <= 0)
            inDwell = 1;
    }

    if (vGateM != 0) {
        // The coupled frequency is limited at both ends, not refused; at 0, constFreq sets the
        // back channel high.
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
    // Steps this short skip formatting the frequency and marking the whole line, to keep display
    // work small between tones.
    if (inDwell <= 299) {
        gdi->highLite(start, start);
        gdi->showFastFreq(progChan);
    } else {
        std::snprintf(msg, sizeof msg, "%.2lf HZ", inFreq);
        gdi->showFreq(progChan, msg, nullptr);
        gdi->highLite(start, end);
    }

    msleep(inDwell);
    // msleep waits out a hold itself, but a skip makes it return with the hold still set. The tone
    // then stays on until the hold is released or the run ends.
    while (hold && !done)
        msleep(200);
    return true;
}

// ---- Duty, wave, offset and channel output ----

bool FGen::setDuty(int channel, double tmpDuty, bool iconvert)
{
    // Observers are told the duty in percent as it was asked for, before calibration and limits;
    // raw values are not recorded.
    if (iconvert && (channel == 0 || channel == 1))
        dutyAsked[channel] = tmpDuty;
    conv.dbl2str(tmpDuty, msg, 1, sizeof msg);
    if (channel == 1) {
        double d = tmpDuty;
        // These limits keep the byte between 1 and 254: 0.39 * 255 / 100 + 0.5 is cut to 1 and
        // 99.6 gives 254. Byte 0 is what chanLow uses to hold the channel low.
        if (!(d > 0))
            d = 0.39;
        if (d >= 100)
            d = 99.6;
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
            // The limits are 31/32 and 1/32, so the level sent stays between 1 and 31.
            if (d > 96.875)
                d = 96.875;
            if (d < 3.125)
                d = 3.125;
        }
        b = level(d * 32 / 100 + 0.5);
    } else if (!iconvert) {
        b = level(d);
    } else if (d == 50.0) {
        b = 64;
    } else {
        double p = d / 100;
        // The negated test also catches NaN. Within these limits the table index runs from 13 to
        // 114.
        if (!(p <= 0.9))
            p = 0.9;
        if (p < 0.1)
            p = 0.1;
        // p is within 0.1 to 0.9 here: adding a half rounds, as the generator expects.
        const int i = static_cast<int>(127 * p + 0.5); // NOLINT(bugprone-incorrect-roundings)
        const double q = 0.5 * sinTable[i] + 0.5 - 0.003;
        b = level(127 * q + 0.5);
    }
    if (!send({'C', b}))
        return false;
    gdi->showDuty(0, iconvert || d != 0 ? msg : " ");
    return true;
}

bool FGen::sendWave(int inWave)
{
    if (!send({'w', static_cast<u8>(inWave & 0xFF)}))
        return false;
    // Recorded only after the write succeeded, so observers see the shape last sent and not the
    // one last asked for.
    waveSent = inWave;
    return true;
}

bool FGen::setWave(int inWave, bool show)
{
    if (!sendWave(inWave))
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
        // The scale runs backwards, from 127 at 0 percent to 0 at 100: 25 percent gives 0.75 * 127
        // + 0.5 = 95.75, sent as 95. The middle has its own case because the formula would give 64
        // there, not 63.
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
        // Switches the shape without showing it and without touching `wave`, so the program's own
        // shape can be sent again later.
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
        // With bFreq at 0, restoring channel b after a pause leads back here through constFreq and
        // not to an old tone.
        bFreq = 0.0;
        if (!send({'c', 1}) || !sendFreqB(0))
            return false;
        gdi->showDuty(1, " ");
    }
    observe(channel, 0, false, elapsedTime);
    return true;
}

// Acts on channel b whatever argument it gets, and leaves bFreq and bDuty alone so that constFreq
// can restore the channel.
bool FGen::chanLow(int)
{
    if (!send({'c', 0}) || !sendFreqB(0))
        return false;
    observe(1, 0, true, elapsedTime);
    return true;
}

