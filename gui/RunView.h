#pragma once
// The run as the window shows it: the output labels and the error page, the
// gauge, the countdown of a long step, and the run's end. It starts the
// window's runs, steers them, and watches for a pulled-out adapter after one.

#include "engine/UI.h"
#include "link/DevIO.h"
#include "PreviewPlot.h"
#include "ProgramEditor.h"
#include "RunningView.h"
#include "run/RunSession.h"
#include "run/Timeline.h"
#include "WxDisplay.h"

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

/// The generator as the last query of `link` found it: "Tarnix (model 2)
/// on PORT", or "no answer on ..." when none answered.
wxString connectionText(const DevIO &link);

/// Why the port `port` did not open with `code`, in the system's words, and
/// the cause that can be seen with what mends it (or the usual advice):
/// "Cannot open PORT: Device or resource busy\n\n/dev/ttyUSB0 is held by ...".
wxString portOpenFailure(const wxString &port, std::uint32_t code);

class RunView {
public:
    /// The "Generator output" page's display, for a run that is not the window's own.
    DisplayTarget *outputDisplay() { return display.get(); }
    struct Hooks {
        /// The link asked the generator anew (the preview takes its model).
        std::function<void()> identified;
        /// The plan of the editor's text as it stands, when it is worked
        /// out: it tells the countdown when the next step comes.
        std::function<const Timeline *()> plan;
    };
    /// Puts the output pages into `notebook` and the gauge into `frame`'s
    /// status bar.
    RunView(wxFrame &frame, wxNotebook &notebook, ProgramEditor &editor, PreviewPlot &plot, DevIO &link, UI &ui,
            Hooks hooks);
    ~RunView();
    RunView(const RunView &) = delete;
    RunView &operator=(const RunView &) = delete;

    /// Starts a run of the editor's text, or goes on after a Pause.
    void run();
    /// The editor's text has no error any more: the error page, which still
    /// shows the last run's, says so (not during a run, whose page it is).
    void errorMended();
    /// A run is on, for those who only ask.
    RunningView runningView() const { return RunningView(running); }
    // The user's commands; nothing when no run is on.
    void stop();
    void togglePause();
    void toggleHold();
    void toggleSkip();
    /// Waits for the engine of the last run to finish.
    void waitForRun();
    /// Stops the run, if one is on, and waits for its resting commands.
    void stopAndWait();
    /// Ends the watch for a pulled-out adapter, if any, and waits for its thread.
    void stopReplugWatch();

    /// The last run left steps to save.
    bool hasLog() const;
    /// The steps of the last run (so far, during one) as CSV, in the
    /// columns of `zelt-run --log`; `cut` tells whether steps were left out.
    std::string logCsv(bool *cut) const;

    /// Shows `text` in the status bar's field for the generator.
    void showConnection(const wxString &text);
    /// The model the current run found, for About.
    const wxString &model() const { return runModel; }
    /// The program line of the last run's error, 0 when none.
    unsigned int errorLine() const { return lastErrorLine; }

    /// Steps this long or longer count down in the status bar.
    static constexpr std::int64_t stepCountdownMs = 2000;
    /// Longer than this left, it counts in minutes.
    static constexpr std::int64_t countdownInMinutesMs = 10 * 60 * 1000;
    /// How long the window watches for a pulled-out adapter to come back.
    static constexpr int replugWatchMs = 10 * 60 * 1000;

    FGen *engine() const { return session ? session->engine() : nullptr; }
    wxStaticText *statusLabel() const { return status; }
    wxStaticText *errorLabel() const { return errorText; }
    wxStaticText *timeLabel() const { return timeDisplay; }
    wxStaticText *freqLabel(int channel) const { return channel == 0 ? chAFreq : chBFreq; }
    wxPanel *outputPage() const { return generatorPanel; }
    wxGauge *progressGauge() const { return gauge; }

private:
    wxFrame &frame;
    wxNotebook &notebook;
    ProgramEditor &editor;
    PreviewPlot &plot;
    DevIO &link;
    UI &ui;
    std::atomic<bool> running{false}; ///< a run is on: the one place that says so
    Hooks hooks;

    wxPanel *generatorPanel = nullptr;
    wxPanel *errorPanel = nullptr;
    wxStaticText *chAFreq = nullptr;
    wxStaticText *chADuty = nullptr;
    wxStaticText *chAWave = nullptr;
    wxStaticText *chBFreq = nullptr;
    wxStaticText *chBDuty = nullptr;
    wxStaticText *status = nullptr;
    wxStaticText *errorText = nullptr;
    wxStaticText *timeDisplay = nullptr;
    wxStaticText *offset = nullptr;
    wxGauge *gauge = nullptr;
    wxTimer runTimer;
    wxString countdownShown; ///< the countdown in the status bar, "" when none
    std::int64_t countdownEndMs = -1; ///< the program time it counts down to, -1 when none
    std::int64_t runPlannedMs = -1;   ///< the run's end as its plan found it, -1 until it is known
    int caretPeriod = 500; ///< the editor caret's blink before the run
    wxString runModel;       ///< the model found at the start of the current run
    unsigned long runCount = 0; ///< the number of the current or last run
    unsigned int lastErrorLine = 0;
    bool stopAsked = false;       ///< the user stopped the current run
    unsigned int stoppedAtLine = 0; ///< the line playing then
    std::int64_t stoppedAtMs = 0;   ///< and the wall time the run had taken
    wxWindow *focusBeforeRun = nullptr; ///< where the keys were when the run began; compared, never used
    int caretBeforeRun = 0;
    std::unique_ptr<WxDisplay> display;
    std::unique_ptr<RunSession> session; ///< the current or last run; after the display it uses
    std::thread replugWatch;
    std::atomic<bool> replugCancel{false};

    void buildPages();
    void placeGauge();
    void onStatusBarSize(wxSizeEvent &event);
    void onTick();
    /// When the next tick is wanted: as seldom as what it shows changes.
    int nextTickMs(std::int64_t nowMs) const;
    /// The run's total for the gauge, 0 while none is known.
    std::int64_t gaugeTotalMs() const;
    /// Shows the time left in the step now playing when `plan` (of the text
    /// that runs) says it is a long one; takes the countdown away otherwise.
    void showStepCountdown(const Timeline *plan, std::int64_t nowMs);
    void ended(const RunOutcome &outcome);
    /// Watches for the port to come back after its adapter was pulled out
    /// mid-run, and rests the generator found there (on a thread of its own).
    void watchForReplug();
};
