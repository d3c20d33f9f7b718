// The engine: the interpreter and every statement of the language.

#include "engine/FGen.h"
#include "engine/Language.h"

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

// Every keyword of the language, with the form of its statement as the
// editor's tips show it; any other token is a frequency.
// clang-format off
const FGen::Statement FGen::statements[] = {
    {"cdwell",     &FGen::doCdwell,    "cdwell cycles"},
    {"converge",   &FGen::doConverge,  "converge amount step"},
    {"pulse",      &FGen::doPulse,     "pulse frequency duty"},
    {"pause",      &FGen::doPause,     "pause seconds"},
    {"dwell",      &FGen::doDwell,     "dwell time"},
    {"duty",       &FGen::doDuty,      "duty percent"},
    {"__duty",     &FGen::doRawDuty,   "__duty value"},
    {"exit",       &FGen::doExit,      "exit"},
    {"backfreq",   &FGen::doBackfreq,  "backfreq channel frequency duty"},
    {"vduty",      &FGen::doVduty,     "vduty x1 y1 x2 y2"},
    {"vbackfreq",  &FGen::doVbackfreq, "vbackfreq channel slope offset duty"},
    {"vgate",      &FGen::doVgate,     "vgate slope offset duty"},
    {"vpulse",     &FGen::doVgate,     "vpulse slope offset duty"},
    {"sweep",      &FGen::doSweep,     "sweep start end step"},
    {"fuzz",       &FGen::doFuzz,      "fuzz amount step"},
    {"label",      &FGen::doLabel,     "label name"},
    {"print",      &FGen::doPrint,     "print text"},
    {"offset",     &FGen::doOffset,    "offset percent"},
    {"__offset",   &FGen::doRawOffset, "__offset value"},
    {"repeat",     &FGen::doRepeat,    "repeat count ... end repeat"},
    {"end",        &FGen::doEnd,       "end repeat"},
    {"goto",       &FGen::doGoto,      "goto name"},
    {"program",    &FGen::doProgram,   "program a|b"},
    {"wave",       &FGen::doWave,      "wave a sine|square"},
};
// clang-format on

const FGen::Statement *FGen::statementOf(const char *keyword)
{
    // The match is exact and case-sensitive, and nullptr is an ordinary result: dispatch then
    // hands the token to doFrequency.
    for (const Statement &s : statements)
        if (std::strcmp(keyword, s.keyword) == 0)
            return &s;
    return nullptr;
}

bool isLanguageKeyword(const std::string &token)
{
    return FGen::statementOf(token.c_str()) != nullptr;
}

std::string statementForm(const std::string &keyword)
{
    const FGen::Statement *s = FGen::statementOf(keyword.c_str());
    return s != nullptr ? s->form : std::string();
}

std::vector<std::string> languageKeywords()
{
    std::vector<std::string> all;
    for (const FGen::Statement &s : FGen::statements)
        all.push_back(s.keyword);
    // Sorted by character code, so __duty and __offset come before the words that begin with a
    // letter.
    std::sort(all.begin(), all.end());
    return all;
}

// ---- Interpreter ----

char *FGen::nextToken(const char *separators)
{
    // Goes on with the scan that parseProg began, through the shared tokSave. A handler takes its
    // operands this way and parseProg's loop resumes behind the last one; an operand left unread
    // would be dispatched as a statement of its own.
    return strtok_r(nullptr, separators, &tokSave);
}

// Walks the program in one of two passes. The test pass checks operands, records labels and adds
// up totalTime; the other one plays. The result is false when a statement failed, and true at the
// end of the program, at exit or after a stop.
bool FGen::parseProg(bool testMode)
{
    if (progToken == nullptr || done)
        return true;
    lc = 0;
    while (lc < lines) {
        // strtok_r writes terminators into the text it scans, so it gets a copy: the stored line
        // must stay whole for another turn of a loop and for the message in syntaxError.
        std::snprintf(line, sizeof line, "%s", progToken[lc]);
        for (char *tok = strtok_r(line, statementSeparators, &tokSave); tok != nullptr && !done;
             tok = nextToken(statementSeparators)) {
            switch (dispatch(tok, testMode)) {
            case Step::goOn: break;
            case Step::fail: return false;
            // exit leaves here, without the gdi->clear() that follows the last line.
            case Step::finish: return true;
            }
        }
        // Jumps count on this step: doGoto and doEnd set lc to the line of the label or the
        // repeat, and play goes on with the line after it.
        ++lc;
        if (done)
            break;
    }
    gdi->clear();
    return true;
}

FGen::Step FGen::dispatch(char *token, bool testMode)
{
    if (!testMode)
        spend();
    // Both passes use the same handlers, so each one reads its operands even when it does nothing
    // with them.
    if (const Statement *s = statementOf(token))
        return (this->*s->run)(token, testMode);
    return doFrequency(token, testMode);
}

void FGen::syntaxError(const char *str)
{
    // lc equals lines once the last line is done, and there may be no program at all; the message
    // then quotes no text.
    const char *text = lc < lines && progToken != nullptr ? progToken[lc] : "";
    // 255 bytes: the message is cut to 254 characters, whatever the line holds.
    std::snprintf(errMsg, 255, "ERROR: %s\nnear line %u:\n   %s", str, lc + 1, text);
    errLine = lc + 1;
    gdi->syntaxError(errMsg);
    leaveDiag = true;
}

// Lets a handler report and return in one statement. It is for errors in the program; after a
// failed write to the generator the handlers return Step::fail directly, since linkFailed has
// already kept the error.
FGen::Step FGen::fail(const char *message)
{
    syntaxError(message);
    return Step::fail;
}

FGen::Step FGen::doFrequency(char *token, bool testMode)
{
    double f = 0;
    // An unknown word lands here too, and the message is then the token itself.
    if (!conv.str2dbl(token, &f))
        return fail(token);
    // Written as !(f > 0) so that NaN is refused along with 0. The limit is that of the program
    // channel, which doProgram switches in both passes.
    if (!(f > 0) || f > maxFreq[progChan])
        return fail("Frequency out of range");
    if (testMode) {
        // A negative dwell counts cycles and adds nothing. fuzz and converge divide one dwell
        // among their steps, so the estimate takes no account of them.
        if (dwell > 0)
            addSaturating(totalTime, dwell);
        return Step::goOn;
    }
    bool ok;
    // Compared with 0 and not by sign, because a percentage is stored negative. doBand clears one
    // amount when it sets the other.
    if (fuzz != 0)
        ok = runFuzz(f);
    else if (converge != 0)
        ok = runConverge(f);
    else
        ok = runSingle(f, dwell);
    return ok ? Step::goOn : Step::fail;
}

// False means a missing or an unreadable operand; callers give the same message for both. Chained
// with ||, the calls read the operands strictly from left to right and stop at the first failure.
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
    // The test pass goes on behind exit, so that later statements are checked and their labels
    // recorded.
    return testMode ? Step::goOn : Step::finish;
}

FGen::Step FGen::doLabel(char *, bool testMode)
{
    // Read in both passes: left in place, the name would be dispatched as the next statement.
    char *name = nextToken(lastOperand);
    if (!testMode)
        return Step::goOn;
    if (name == nullptr)
        return fail("label:syntax error");
    // The table is filled in the test pass, which must therefore run before doGoto can find a
    // label further down the program.
    if (labels != nullptr)
        labels->insert(name, static_cast<int>(lc));
    return Step::goOn;
}

FGen::Step FGen::doGoto(char *, bool testMode)
{
    char *name = nextToken(lastOperand);
    if (name == nullptr)
        return fail("goto:syntax error");
    // With a jump the playing time depends on the run, so the estimate is dropped. The test pass
    // neither follows the jump nor looks up the name, as the label may come later and not be
    // recorded yet.
    estimateTime = false;
    if (testMode)
        return Step::goOn;
    const int target = labels != nullptr ? labels->lookup(name) : -1;
    if (target < 0 || static_cast<unsigned int>(target) >= lines)
        return fail("label does not exist");
    // What remains of the current line's copy still runs before parseProg moves on from the
    // label's line.
    lc = static_cast<unsigned int>(target);
    return Step::goOn;
}

FGen::Step FGen::doRepeat(char *, bool)
{
    double count = 0;
    if (!number(lastOperand, &count))
        return fail("repeat:syntax error");
    // The upper limit is the largest value a 32-bit count holds. A fraction is dropped, so 2.9
    // plays the body twice.
    if (count < 1 || count > 4294967295.0)
        return fail("repeat:invalid number");
    // repeatStkPtr is the index of the innermost open repeat, below 0 when none is open. The
    // highest index pushed is 24, which allows 25 levels.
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
    // With repeat 3 the body has run once when end is first reached: the count goes from 3 to 2 to
    // 1 over two jumps back, and the third end drops the level. The test pass drops it at once and
    // so checks each body a single time.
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
    // Only a line break ends the text, so it may hold spaces and the separators of other
    // statements.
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
    if (ms >= displayDelay)
        gdi->showFreq(progChan, "", nullptr);
    // chanLow sends zero duty and zero frequency for channel 1 whatever its argument, and leaves
    // bFreq and bDuty alone so that constFreq can restore them below. Channel 0 gets no command
    // and keeps its output.
    if (!chanLow(1))
        return Step::fail;
    msleep(ms);
    // With bFreq at 0, constFreq turns this into chanHigh(1).
    if (!constFreq(1, bFreq, bDuty))
        return Step::fail;
    gdi->showStatus("running");
    return Step::goOn;
}

// ---- Sweeps and bands ----

FGen::Step FGen::doSweep(char *, bool testMode)
{
    double start = 0, end = 0, step = 0;
    if (!number(operandSeparators, &start) || !number(operandSeparators, &end) || !number(lastOperand, &step))
        return fail("sweep:syntax error");
    // A step of 0 or NaN would keep the loops below from ending. The channel's limit is not
    // checked here: runSingle passes over a frequency above it without an error.
    if (start < 0 || end < 0 || !(step > 0))
        return fail("sweep:value out of range");
    if (testMode) {
        // Both ends are played, hence the + 1: sweep 100 200 10 has 11 steps and, at a dwell of
        // 5000 ms, adds 55000 ms.
        if (dwell > 0)
            addSaturating(totalTime, toInt64(dwell * (std::fabs(end - start) / step + 1)));
        return Step::goOn;
    }
    if (end >= start) {
        // The 0.001 keeps the end frequency in the sweep when repeated additions have drifted
        // slightly past it. Each step gets the whole dwell; fuzz and converge do not apply here.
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
    // The last argument is the mode to switch off; doConverge passes the two the other way round.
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
    char *amountText = nextToken(operandSeparators);
    char *stepText = nextToken(lastOperand);
    if (amountText == nullptr || stepText == nullptr)
        return fail(syntaxError);
    const std::size_t len = std::strlen(amountText);
    // A lone % is not taken as a percentage, so some text is always left in front of the sign.
    const bool percent = len > 1 && amountText[len - 1] == '%';
    if (percent)
        amountText[len - 1] = '\0';
    double a = 0, s = 0;
    if (!conv.str2dbl(amountText, &a) || !conv.str2dbl(stepText, &s))
        return fail(syntaxError);
    // A step may not exceed the width of the band, which is twice the amount: for an amount of 5,
    // a step of 10 passes and 11 is refused. The width of a percentage depends on the frequency,
    // so it is not compared.
    if (a < 0 || s < 0 || (!percent && s > 2 * a))
        return fail(rangeError);
    if (testMode)
        return Step::goOn;
    // A percentage is stored negative: 5% becomes -5, which runFuzz and runConverge turn into a
    // width for each frequency, 10 Hz at 200 Hz. An amount of 0 switches off its own mode and
    // leaves the other as it is.
    if (a != 0)
        *other = 0;
    *amount = percent ? -a : a;
    *step = s;
    return Step::goOn;
}

bool FGen::runFuzz(double f)
{
    const double width = fuzz >= 0 ? fuzz : f * -fuzz / 100;
    double low = f - width;
    if (low < 0)
        low = 0;
    const double high = f + width;
    // A step of 0 makes the count infinite: every hold is then 0.
    const std::int64_t n = toInt64((high - low) / fuzzStep);
    // n counts the intervals, not the frequencies: at 100 Hz with amount 5, step 1 and dwell 1000,
    // n is 10 and each of the frequencies from 95 to 105 is held 100 ms. A dwell in cycles stays
    // negative through the division unless it truncates to 0.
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

bool FGen::runConverge(double f)
{
    const double c = converge >= 0 ? converge : f * -converge / 100;
    // The band is played from both edges towards f, which comes last. At 100 Hz with amount 10,
    // step 5 and dwell 1000, pairs is 2.5 and n is 2: 90, 110, 95, 105 and 100 are held 200 ms
    // each, 1000 ms in all.
    const double pairs = c / convergeStep + 0.5;
    std::int64_t n = 0;
    std::int64_t t = 0;
    // The negated comparison catches infinity and NaN before the cast to an integer.
    if (!(pairs < INT_MAX)) {
        // A step of 0: no pairs, and the step's own frequency is held for the whole dwell.
        t = dwell;
    } else {
        n = static_cast<std::int64_t>(pairs);
        t = n != 0 ? dwell / (2 * n + 1) : 0;
    }
    const double lo = f - c, hi = f + c;
    for (std::int64_t i = 0; i < n && !done; ++i) {
        // False here means a failed write. A frequency below 0 or above the channel's limit is
        // skipped by runSingle, which then returns true.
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
    // Must come before progChan changes, as it blanks the display of the channel being left.
    gdi->showFreq(progChan, "", nullptr);
    // Set in the test pass too, because the limits and back channel checks of later statements
    // depend on it.
    progChan = chan;
    if (testMode)
        return Step::goOn;
    // The results of setDuty and chanHigh are not needed: a failed write sets done through
    // linkFailed, and parseProg stops after this statement.
    setDuty(progChan, 50, true);
    if (chan == 0) {
        chanHigh(1);
        // On models above 3, chanHigh(0) sends wave 1 without changing the wave member, so the
        // program's own shape has to be sent again.
        if (!setWave(wave, true))
            return Step::fail;
    } else {
        chanHigh(0);
    }
    return Step::goOn;
}

FGen::Step FGen::doWave(char *, bool testMode)
{
    char *chan = nextToken(operandSeparators);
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
        // Ends a vduty coupling; with a slope left in place, runSingle would replace this duty at
        // the next frequency.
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
    // Without conversion setDuty leaves out the calDutyA correction and keeps dutyAsked as it was.
    // A vduty coupling stays in force and sets the duty again at the next frequency.
    if (!testMode)
        setDuty(progChan, v, false);
    return Step::goOn;
}

FGen::Step FGen::doOffset(char *, bool testMode)
{
    // setOffset turns the scale round: 100 is sent as 0, 0 as 127 and 50 as 63, while 25 gives
    // 0.75 * 127 + 0.5 = 95.75, sent as 95.
    return setOffsetFrom(testMode, "offset:syntax error", 100, 0, true);
}

// __offset: "+" and "-" the other way round, and the value sent as it stands.
FGen::Step FGen::doRawOffset(char *, bool testMode)
{
    return setOffsetFrom(testMode, "__offset:syntax error", 0, 100, false);
}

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
    // No range is checked here: level() in setOffset limits what is sent to 0 to 255.
    offset = v;
    if (!testMode && !setOffset(v, adjust))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doPulse(char *, bool testMode)
{
    double freq = 0, duty = 0;
    if (!number(operandSeparators, &freq) || !number(lastOperand, &duty))
        return fail("pulse:syntax error");
    if (duty < 0 || duty > 100 || freq < 0)
        return fail("pulse:value out of range");
    // The channels are 0 and 1, so this is the one the program does not play on. A frequency of 0
    // makes constFreq call chanHigh for it.
    const int back = 1 - progChan;
    if (freq > maxFreq[back])
        return fail("pulse:frequency too high");
    if (!testMode && !constFreq(back, freq, duty))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doBackfreq(char *, bool testMode)
{
    char *chanText = nextToken(operandSeparators);
    double freq = 0, duty = 0;
    // The length test separates two errors: "ab" is a syntax error, while "c" goes on to be an
    // invalid channel.
    if (chanText == nullptr || !number(operandSeparators, &freq) || !number(lastOperand, &duty) || std::strlen(chanText) != 1)
        return fail("backfreq:syntax error");
    if (duty < 0 || duty > 100)
        return fail("backfreq:duty out of range");
    const int chan = channelOf(chanText);
    if (chan < 0)
        return fail("backfreq:invalid channel");
    if (chan == progChan)
        return fail("backfreq:channel is program");
    if (!testMode && !constFreq(chan, freq, duty))
        return Step::fail;
    return Step::goOn;
}

FGen::Step FGen::doVgate(char *, bool testMode)
{
    double slope = 0, off = 0, duty = 0;
    if (!number(operandSeparators, &slope) || !number(operandSeparators, &off) || !number(lastOperand, &duty))
        return fail("vpulse:syntax error");
    // With a slope of 0 the offset is the frequency itself and may not be negative. Otherwise it
    // may: slope 2 and offset -50 give 150 Hz at 100 Hz, and the -10 at 20 Hz is raised to 0 by
    // runSingle.
    if (duty < 0 || duty > 100 || (slope == 0 && off < 0))
        return fail("vpulse:value out of range");
    return setCoupling(testMode, 1 - progChan, slope, off, duty, "pulse:frequency too high");
}

// vbackfreq is vgate with the back channel named, and messages of its own.
FGen::Step FGen::doVbackfreq(char *, bool testMode)
{
    char *chanText = nextToken(operandSeparators);
    double slope = 0, off = 0, duty = 0;
    if (chanText == nullptr || !number(operandSeparators, &slope) || !number(operandSeparators, &off) || !number(lastOperand, &duty) ||
        std::strlen(chanText) != 1)
        return fail("vbackfreq:syntax error");
    if (duty < 0 || duty > 100 || (slope == 0 && off < 0))
        return fail("vbackfreq:value out of range");
    const int chan = channelOf(chanText);
    if (chan < 0)
        return fail("vbackfreq:invalid channel");
    // With two channels, what passes here equals 1 - progChan, the channel that runSingle drives
    // from the coupling.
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
    // runSingle works out the back frequency before each step and limits it to that channel's
    // range, so nothing is sent or checked now.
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
    if (!number(operandSeparators, &x1) || !number(operandSeparators, &y1) || !number(operandSeparators, &x2) || !number(lastOperand, &y2))
        return fail("vduty:syntax error");
    if (x1 == x2)
        return fail("vduty:x1=x2");
    if (testMode)
        return Step::goOn;
    // The line through both points: 100 30 300 70 gives a slope of 0.2 and an offset of 10, so 200
    // Hz plays at 50 percent. Duties outside the usable range are limited in setDuty.
    vDutyM = (y2 - y1) / (x2 - x1);
    vDutyB = y1 - vDutyM * x1;
    // runSingle ignores a slope of 0, so a constant duty has to be sent here.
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
    // The index of each unit letter in the operand, or -1 where it does not occur.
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
    // Digits behind the last unit are refused, as in "1h30".
    if (last >= 0 && last != static_cast<long>(len) - 1)
        return fail("dwell:syntax error");

    double seconds = 0;
    if (last < 0) {
        if (!conv.str2dbl(op, &seconds))
            return fail("dwell:syntax error");
    } else {
        // Each letter is overwritten with a terminator so that the number before it can be read by
        // itself: "1h30m" yields 1 * 3600 + 30 * 60 = 5400 seconds.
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
    // The limits keep the result at 1 ms or more and within an int: 2147480 * 1000 is just below
    // INT_MAX.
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
    // The length of a cycle depends on the frequency played, so the estimate is dropped.
    estimateTime = false;
    // The minus sign marks a dwell in cycles. runSingle converts it for each frequency: 10 cycles
    // at 50 Hz become 200 ms.
    dwell = -static_cast<int>(n);
    return Step::goOn;
}

