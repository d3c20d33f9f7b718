#pragma once
/// The run display: composes the texts of the window's run labels in fixed
/// lines and hands each finished text to a display target. The engine runs
/// and is tested without any window; the window's target moves the texts to
/// its controls on the GUI thread.

#include "engine/RunOutcome.h"

#include <cstdint>
#include <mutex>
#include <string>

/// The note at the end of a run whose steps the line made late ("3 steps
/// were late on the line, by 3.3 ms in all": their commands took longer on
/// the line than their dwell); "" when none was.
std::string lateStepsText(unsigned long steps, std::int64_t lateUs);

/// "The run was held up for 3.0 s; it went on from line 4": the engine
/// woke that much later than it asked to (a stopped process, a paused
/// virtual machine), and went on without making up for it.
std::string heldUpText(std::int64_t us, unsigned int line);
/// The end-of-run total of those: "the run was held up twice, for 4.2 s in
/// all"; "" when it never was.
std::string heldUpTotalText(unsigned long times, std::int64_t us);

/// Where the run display's texts go: the window's controls, a printer, a recorder.
class DisplayTarget {
public:
    enum Label { ChAFreq, ChADuty, ChAWave, ChBFreq, ChBDuty, Status, ErrorArea, TimeDisplay };

    virtual ~DisplayTarget() = default;
    /// The whole new text of one label.
    virtual void setLabel(Label which, const char *text) = 0;
    /// Brings a page of the output notebook to the front (1: "Error messages").
    virtual void selectPage(int page) = 0;
    /// Selects editor positions `from` to `to`; an empty range removes a selection.
    virtual void setSelection(long from, long to) = 0;
    virtual void setEditable(bool editable) = 0;
    /// The run has ended; comes after every other change of that run.
    virtual void runFinished(const RunOutcome &) {}
};

/// The line and the column, in characters, of an engine position in `text`:
/// the engine counts bytes, and two positions for each line break. Returns
/// the column. A position past a line's end is its end.
long editorPosition(const std::string &text, long enginePos, long *line, long *column);

/// A target that shows nothing: for dry runs and checks whose texts nobody reads.
class NullDisplay : public DisplayTarget {
public:
    void setLabel(Label, const char *) override {}
    void selectPage(int) override {}
    void setSelection(long, long) override {}
    void setEditable(bool) override {}
};

class UI {
public:
    UI();

    /// Names the target and loads the text lines from their templates.
    void setRunDlg(DisplayTarget *inTarget);

    void showFreq(int channel, const char *f1, const char *f2);
    /// Shows "fast changing", once between two showFreq for the channel.
    void showFastFreq(int channel);
    void showDuty(int channel, const char *duty);
    void showAWave(const char *w);
    void showStatus(const char *f1);
    void showTime(const char *total, const char *remain);
    /// Shows a program error and brings "Error messages" forward; null blanks it.
    void syntaxError(const char *err);
    /// Takes a message and shows nothing.
    void errMsg(const char *m1);
    void clear();
    void highLite(int start, int end);
    /// Clears the selection and makes the editor writable again.
    void doneRun();
    /// Reports the end of a run.
    void finished(const RunOutcome &result);

    DisplayTarget *target;
    char freqField[60];
    char statusField[60];
    char ChAWaveField[40];
    char dutyField[60];
    char timeField[60];
    char syntaxErr[255];
    int syntaxErrMaxLength;
    bool aFreqDisplayed;
    bool bFreqDisplayed;
    bool highlited;

private:
    void setLabel(DisplayTarget::Label which, const char *text);
    // The frequency and duty lines are shared by both channels: value, letter, label.
    void showChannel(char *line, int channel, const char *value, DisplayTarget::Label a, DisplayTarget::Label b);
    // The engine and the Hold command both write the status line.
    std::recursive_mutex mu;
};
