/*
 * Composes each display line in a fixed buffer: setRunDlg copies in a template with the caption,
 * the show methods write a value at a set column, and setLabel hands the whole text to the target.
 * setRunDlg must come first, since until then the buffers read as empty text. One recursive mutex
 * guards the buffers, flags and target, and is held during calls to the target. The free functions
 * at the end share no state; they convert editor positions and word the run's timing notes.
 */
#include "engine/UI.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

namespace {

// Captions fill columns 0 to 16 and a space follows, so values start at 18. The widest ends at 18
// + 33 = 51, inside the 60-byte buffers.
constexpr int valueColumn = 18;
constexpr std::size_t wideField = 33;
constexpr std::size_t waveField = 9;
constexpr std::size_t timeWidth = 12;
constexpr int remainColumn = 42;

const char freqTemplate[] = "Chan A frequency:                                        ";
const char statusTemplate[] = "Status          :                                        ";
const char waveTemplate[] = "Chan A wave     :                                        ";
const char dutyTemplate[] = "Chan A duty     :                                        ";
const char timeTemplate[] = "Time       total:              remaining:                ";

static_assert(sizeof freqTemplate == 58 && sizeof statusTemplate == 58 && sizeof dutyTemplate == 58 &&
                  sizeof timeTemplate == 58,
              "text lines are 57 characters");

// Copies at most `width` characters of `value` into `line` at `column` and ends the line there.
void putValue(char *line, int column, const char *value, std::size_t width)
{
    const char *v = value != nullptr ? value : "";
    const std::size_t n = strnlen(v, width);
    std::memcpy(line + column, v, n);
    line[column + n] = '\0';
}

} // namespace

UI::UI()
    : target(nullptr), syntaxErrMaxLength(255), aFreqDisplayed(false), bFreqDisplayed(false), highlited(false)
{
    freqField[0] = statusField[0] = ChAWaveField[0] = dutyField[0] = timeField[0] = '\0';
    std::strcpy(syntaxErr, " ");
}

void UI::setRunDlg(DisplayTarget *inTarget)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    target = inTarget;
    std::memcpy(freqField, freqTemplate, sizeof freqTemplate);
    std::memcpy(statusField, statusTemplate, sizeof statusTemplate);
    // Bounded by the field, which at 40 bytes is shorter than the template. The copied part has no
    // terminator until putValue writes one, at column 27 at the latest.
    std::memcpy(ChAWaveField, waveTemplate, sizeof ChAWaveField);
    std::memcpy(dutyField, dutyTemplate, sizeof dutyTemplate);
    std::memcpy(timeField, timeTemplate, sizeof timeTemplate);
}

// Callers hold the mutex. The text points into a buffer that later calls rewrite.
void UI::setLabel(DisplayTarget::Label which, const char *text)
{
    if (target != nullptr)
        target->setLabel(which, text);
}

void UI::showChannel(char *line, int channel, const char *value, DisplayTarget::Label a, DisplayTarget::Label b)
{
    putValue(line, valueColumn, value, wideField);
    // Column 5 is the channel letter in "Chan A", rewritten each time because both channels share
    // the buffer.
    line[5] = channel == 0 ? 'A' : 'B';
    setLabel(channel == 0 ? a : b, line);
}

void UI::showFreq(int channel, const char *f1, const char * /*f2*/)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (channel != 0 && channel != 1)
        return;
    showChannel(freqField, channel, f1, DisplayTarget::ChAFreq, DisplayTarget::ChBFreq);
    (channel == 0 ? aFreqDisplayed : bFreqDisplayed) = true;
}

void UI::showFastFreq(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (channel != 0 && channel != 1)
        return;
    // The flag is set by showFreq and cleared here, so a run of fast steps sends the label text
    // once instead of at every step.
    bool &displayed = channel == 0 ? aFreqDisplayed : bFreqDisplayed;
    if (!displayed)
        return;
    showChannel(freqField, channel, "fast changing", DisplayTarget::ChAFreq, DisplayTarget::ChBFreq);
    displayed = false;
}

void UI::showDuty(int channel, const char *duty)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (channel != 0 && channel != 1)
        return;
    showChannel(dutyField, channel, duty, DisplayTarget::ChADuty, DisplayTarget::ChBDuty);
}

void UI::showAWave(const char *w)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    putValue(ChAWaveField, valueColumn, w, waveField);
    setLabel(DisplayTarget::ChAWave, ChAWaveField);
}

void UI::showStatus(const char *f1)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    putValue(statusField, valueColumn, f1, wideField);
    setLabel(DisplayTarget::Status, statusField);
}

void UI::showTime(const char *total, const char *remain)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    const char *t = total != nullptr ? total : "";
    const std::size_t n = strnlen(t, timeWidth);
    std::memcpy(timeField + valueColumn, t, n);
    // The total is padded with spaces rather than terminated, because the remaining time follows
    // in the same line. "1:30" gets 8 spaces to fill its 12 columns.
    std::memset(timeField + valueColumn + n, ' ', timeWidth - n);
    putValue(timeField, remainColumn, remain, timeWidth);
    setLabel(DisplayTarget::TimeDisplay, timeField);
}

void UI::syntaxError(const char *err)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    // Blanking leaves the selected page alone; only a real error brings its page forward.
    if (err == nullptr) {
        std::strcpy(syntaxErr, " ");
        setLabel(DisplayTarget::ErrorArea, syntaxErr);
        return;
    }
    // At most 254 characters are copied, which leaves the last of the 255 bytes for the
    // terminator.
    putValue(syntaxErr, 0, err, static_cast<std::size_t>(syntaxErrMaxLength - 1));
    setLabel(DisplayTarget::ErrorArea, syntaxErr);
    if (target != nullptr)
        target->selectPage(1);
}

void UI::errMsg(const char * /*m1*/) {}

// The calls below take the mutex again, which works because it is recursive. The status line keeps
// its text.
void UI::clear()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    showFreq(0, " ", " ");
    showFreq(1, " ", " ");
    showAWave(" ");
    showDuty(0, " ");
    showDuty(1, " ");
    showTime(" ", " ");
    syntaxError(nullptr);
    highlited = false;
    aFreqDisplayed = true;
    bFreqDisplayed = true;
}

void UI::highLite(int start, int end)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    // An empty range is passed on only if a selection is showing, so repeated clearing costs the
    // target nothing.
    if (start == end && !highlited)
        return;
    if (target != nullptr)
        target->setSelection(start, end);
    highlited = start != end;
}

void UI::doneRun()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (target != nullptr) {
        target->setSelection(0, 0);
        target->setEditable(true);
    }
}

void UI::finished(const RunOutcome &result)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (target != nullptr)
        target->runFinished(result);
}

long editorPosition(const std::string &text, long enginePos, long *line, long *column)
{
    long l = 0;
    std::size_t start = 0;
    long lineStart = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const long nextStart = lineStart + static_cast<long>((nl == std::string::npos ? text.size() : nl) - start) + 2;
        // The last line has no successor, so it also takes any position beyond the text.
        if (nl == std::string::npos || enginePos < nextStart)
            break;
        start = nl + 1;
        lineStart = nextStart;
        ++l;
    }
    const std::size_t end = text.find('\n', start);
    const std::size_t lineLen = (end == std::string::npos ? text.size() : end) - start;
    // A negative offset becomes 0 and one past the line's end becomes its length, which keeps the
    // count below inside the text.
    std::size_t bytes = static_cast<std::size_t>(std::max(0L, enginePos - lineStart));
    if (bytes > lineLen)
        bytes = lineLen;
    *line = l;
    // Characters, not bytes: count the UTF-8 lead bytes.
    long chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // once.
    for (std::size_t i = start; i < start + bytes; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++chars;
    *column = chars;
    return chars;
}

std::string heldUpText(std::int64_t us, unsigned int line)
{
    char text[120];
    std::snprintf(text, sizeof text, "The run was held up for %.1f s; it went on from line %u",
                  static_cast<double>(us) / 1e6, line);
    return text;
}

std::string heldUpTotalText(unsigned long times, std::int64_t us)
{
    if (times == 0)
        return std::string();
    char text[120];
    // Three or more are written as digits: 3 gives "3 times".
    const std::string count = times == 1 ? "once" : times == 2 ? "twice" : std::to_string(times) + " times";
    std::snprintf(text, sizeof text, "the run was held up %s, for %.1f s in all", count.c_str(),
                  static_cast<double>(us) / 1e6);
    return text;
}

std::string lateStepsText(unsigned long steps, std::int64_t lateUs)
{
    if (steps == 0)
        return std::string();
    char text[200];
    // Microseconds are shown as milliseconds, so 1500 prints as 1.5.
    std::snprintf(text, sizeof text, "%lu %s late on the line, by %.1f ms in all", steps,
                  steps == 1 ? "step was" : "steps were", static_cast<double>(lateUs) / 1000.0);
    return text;
}
