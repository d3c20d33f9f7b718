#include "RunView.h"

#include "link/Replug.h"
#include "platform/PortTrouble.h"
#include "platform/SerialPort.h"
#include "PreviewPlotShared.h"
#include "StatusFields.h"
#include "Texts.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char outputPageTitle[] = "Generator output";
const char noErrorsText[] = "No errors";

// The output's text: its least size, and the most it grows to on a large
// page, read from across the bench.
constexpr int leastPoints = 12, mostPoints = 32;
// As wide as the widest line the output shows, "Time total: … remaining: …".
constexpr int widestLine = 46;

/// The output page. Its text grows with it, but it asks only for the room
/// of its least text, so that a grown text never holds up the window's
/// least size (which would then keep it from shrinking back).
class OutputPanel : public wxPanel {
public:
    explicit OutputPanel(wxWindow *parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "console"),
          base(leastPoints, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false)
    {
        Bind(wxEVT_SIZE, [this](wxSizeEvent &event) {
            event.Skip();
            fit();
        });
    }

    const wxFont base;
    /// The labels, top down.
    std::vector<wxWindow *> lines;

private:
    wxSize DoGetBestSize() const override
    {
        // Measured in the least font, not taken from the labels: a label
        // tells its new size only some time after its font changed.
        wxSize need(0, 0);
        for (const wxWindow *label : lines) {
            int w = 0, h = 0;
            GetTextExtent(label->GetLabel(), &w, &h, nullptr, nullptr, &base);
            need.x = std::max(need.x, w);
            need.y += h;
        }
        return ClientToWindowSize(need);
    }

    void fit()
    {
        const wxSize need = GetBestSize();
        if (need.y <= 0)
            return;
        int lineWidth = 0;
        GetTextExtent(wxString('0', widestLine), &lineWidth, nullptr, nullptr, nullptr, &base);
        const wxSize room = GetClientSize();
        const double scale = std::min(static_cast<double>(room.x) / std::max(1, lineWidth),
                                      static_cast<double>(room.y) / need.y);
        const int fitting = std::clamp(static_cast<int>(leastPoints * scale), leastPoints, mostPoints);
        const wxFont font = base.Scaled(static_cast<float>(fitting) / leastPoints);
        if (fitting != points) {
            points = fitting;
            for (wxWindow *label : lines)
                label->SetFont(font);
        }
        // Placed here, one under the other, by the font's own measure: a
        // sizer would go by the labels' sizes, which lag behind their font.
        int line = 0;
        GetTextExtent("Xg", nullptr, &line, nullptr, nullptr, &font);
        int y = 0;
        for (wxWindow *label : lines) {
            label->SetSize(0, y, room.x, line);
            y += line;
        }
    }

    int points = leastPoints;
};

/// The program time at which a run of `plan`'s text ends, -1 when the plan
/// cannot tell it: an error stops the run first, or the plan was cut short.
std::int64_t plannedEndMs(const Timeline *plan)
{
    if (plan == nullptr || !plan->passed || !plan->error.empty() || plan->cut != Timeline::Cut::none)
        return -1;
    return plan->endMs;
}

} // namespace

wxString portOpenFailure(const wxString &port, std::uint32_t code)
{
    wxString text = "Cannot open " + port + ": " + wxString::FromUTF8(platform::serial::errorText(code));
    if (const std::string trouble = platform::serial::openTrouble(port.utf8_string(), code); !trouble.empty())
        text += "\n\n" + wxString::FromUTF8(trouble);
    else if (const std::string advice = platform::serial::accessAdvice(code); !advice.empty())
        text += "\n\n" + wxString::FromUTF8(advice);
    return text;
}

wxString connectionText(const DevIO &link)
{
    const wxString on = wxString::FromUTF8(link.port[0] != '\0' ? link.port : "no port");
    if (!link.model().found)
        return "no answer on " + on;
    return wxString::Format("%s (model %d) on %s", link.devName, link.device, on);
}

RunView::RunView(wxFrame &frame, wxNotebook &notebook, ProgramEditor &editor, PreviewPlot &plot, DevIO &link, UI &ui,
                 Hooks hooks)
    : frame(frame), notebook(notebook), editor(editor), plot(plot), link(link), ui(ui),
      hooks(std::move(hooks))
{
    buildPages();
    gauge = new wxGauge(frame.GetStatusBar(), wxID_ANY, 1000, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "runGauge");
    gauge->Hide();
    frame.GetStatusBar()->Bind(wxEVT_SIZE, &RunView::onStatusBarSize, this);
    runTimer.SetOwner(&frame);
    frame.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { onTick(); }, runTimer.GetId());

    display = std::make_unique<WxDisplay>(&frame,
                                          std::map<DisplayTarget::Label, wxStaticText *>{
                                              {DisplayTarget::ChAFreq, chAFreq},
                                              {DisplayTarget::ChADuty, chADuty},
                                              {DisplayTarget::ChAWave, chAWave},
                                              {DisplayTarget::ChBFreq, chBFreq},
                                              {DisplayTarget::ChBDuty, chBDuty},
                                              {DisplayTarget::Status, status},
                                              {DisplayTarget::ErrorArea, errorText},
                                              {DisplayTarget::TimeDisplay, timeDisplay}},
                                          &notebook, &editor);
    ui.setRunDlg(display.get());
}

RunView::~RunView()
{
    // The status bar outlives the view by a little, as the window goes.
    frame.GetStatusBar()->Unbind(wxEVT_SIZE, &RunView::onStatusBarSize, this);
    runTimer.Stop();
    stopAndWait();
    stopReplugWatch();
}

void RunView::buildPages()
{
    auto *output = new OutputPanel(&notebook);
    generatorPanel = output;
    generatorPanel->SetBackgroundColour(wxColour(0, 0, 0));
    errorPanel = new wxPanel(&notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "console");

    // The page places its labels itself.
    auto label = [](wxWindow *parent, const char *text, const char *name) {
        return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, name);
    };
    chAFreq = label(generatorPanel, "Chan A frequency:", "staticText");
    chADuty = label(generatorPanel, "Chan A duty     :", "staticText2");
    chAWave = label(generatorPanel, "Chan A wave     :", "staticText3");
    chBFreq = label(generatorPanel, "Chan B frequency:", "staticText4");
    chBDuty = label(generatorPanel, "Chan B duty     :", "staticText5");
    timeDisplay = label(generatorPanel, "Time       total:             remaining:", "staticText8");
    offset = label(generatorPanel, "Offset          :", "staticText6");
    status = label(generatorPanel, "Status          :", "staticText7");
    errorText = label(errorPanel, noErrorsText, "staticText101");

    const wxFont fixed = output->base;
    const wxColour cyan(0, 255, 255), green(128, 255, 128), white(255, 255, 255);
    for (auto [l, colour] : {std::pair{chAFreq, cyan}, {chADuty, cyan}, {chAWave, cyan}, {chBFreq, green},
                             {chBDuty, green}, {offset, white}, {timeDisplay, white}, {status, white}}) {
        l->SetFont(fixed);
        l->SetBackgroundColour(wxColour(0, 0, 0));
        l->SetForegroundColour(colour);
        output->lines.push_back(l);
    }
    auto *errorSizer = new wxBoxSizer(wxVERTICAL);
    errorSizer->Add(errorText, 1, wxEXPAND | wxALL, 2);
    errorPanel->SetSizer(errorSizer);

    // Double-clicking the error leads to its line.
    for (wxWindow *w : {static_cast<wxWindow *>(errorText), static_cast<wxWindow *>(errorPanel)})
        w->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent &) { editor.goToLine(lastErrorLine); });

    notebook.AddPage(generatorPanel, outputPageTitle, true);
    notebook.AddPage(errorPanel, "Error messages", true);
}

void RunView::run()
{
    if (running) {
        if (session)
            session->resume();
        return;
    }
    stopReplugWatch(); // the run asks the port itself
    focusBeforeRun = wxWindow::FindFocus();
    caretBeforeRun = editor.GetCurrentPos();
    running = true;
    stopAsked = false;
    editor.SetEditable(false);
    if (editor.CallTipActive())
        editor.CallTipCancel(); // the form of a statement no longer typed
    editor.SetFocus();
    editor.clearErrorMarker();
    const std::string text = editor.utf8Text();
    // The run's end as the plan of this text found it: its pauses, loops and
    // cdwells, which the check's sum of dwells leaves out. Taken now, before
    // the generator's answer may ask for a plan of its own.
    const std::int64_t plannedMs = plannedEndMs(hooks.plan ? hooks.plan() : nullptr);
    session.reset(); // the last run has ended: its thread is only joined here
    session = std::make_unique<RunSession>(link, ui);
    const bool answered = session->identify();
    // A run with no generator plays on, as the check says; the field says
    // for the whole run that nothing reaches the generator.
    showConnection(answered ? connectionText(link) : connectionText(link) + ": nothing reaches the generator");
    notebook.SetPageText(0, answered ? wxString(outputPageTitle)
                                     : wxString(outputPageTitle) + " - nothing reaches the generator");
    if (!answered) {
        // A port that did not open says why, under the usual list.
        wxString text = communicationErrorText;
        if (session->portError() != 0) {
            const wxString why = portOpenFailure(wxString::FromUTF8(link.port), static_cast<std::uint32_t>(session->portError()));
            text += "\n\n" + why;
            frame.SetStatusText(why.BeforeFirst('\n'), 0);
        }
        wxMessageBox(text, "Communication error", wxOK | wxICON_INFORMATION, &frame);
    }
    if (hooks.identified)
        hooks.identified();
    display->setRunText(text);
    plot.setPlayed(nullptr);
    RunOrders orders;
    // The preview's cursor and the gauge follow the run's log; Save Run Log reads it.
    orders.logKeep = RunLog::windowKeep;
    orders.plannedMs = plannedMs;
    runPlannedMs = plannedMs;
    // A run held up, a sleep, no guardian, no sleep inhibitor: the status bar says so.
    orders.note = [this](RunNote, const std::string &note) {
        frame.CallAfter([this, t = wxString::FromUTF8(note)] { frame.SetStatusText(t, 0); });
    };
    // Queued behind the display's last changes of the run, so it comes after them.
    orders.ended = [this](const RunOutcome &o) { frame.CallAfter([this, o] { ended(o); }); };
    orders.runId = ++runCount;
    session->start(text, std::move(orders));
    runModel = session->model().devName;
    notebook.SetSelection(0);
    // A run's caret does not blink: the editor cannot be typed in, and each
    // blink would wake the window.
    caretPeriod = editor.GetCaretPeriod();
    editor.SetCaretPeriod(0);
    runTimer.StartOnce(100);
}

void RunView::onTick()
{
    if (!running || !session || session->log() == nullptr)
        return;
    const RunLog &log = *session->log();
    const std::int64_t now = log.programMs(session->paused());
    plot.setCursor(now);
    const Timeline *plan = hooks.plan ? hooks.plan() : nullptr;
    showStepCountdown(plan, now);
    // A plan that was not ready when the run began tells its end now.
    if (runPlannedMs < 0 && (runPlannedMs = plannedEndMs(plan)) >= 0)
        session->setPlannedTotal(runPlannedMs);
    runTimer.StartOnce(nextTickMs(now));
    if (const std::int64_t total = gaugeTotalMs(); total > 0) {
        gauge->SetValue(static_cast<int>(std::min<std::int64_t>(1000, now * 1000 / total)));
        if (!gauge->IsShown()) {
            placeGauge();
            gauge->Show();
        }
    }
}

std::int64_t RunView::gaugeTotalMs() const
{
    // The plan's end, or else the run's own check's, once its test pass is over.
    if (runPlannedMs > 0)
        return runPlannedMs;
    const std::optional<RunOutcome> checked = session ? session->checked() : std::nullopt;
    return checked && checked->totalKnown && !checked->totalTooLong ? checked->totalMs : 0;
}

int RunView::nextTickMs(std::int64_t nowMs) const
{
    // As seldom as what the ticks show changes: each tick wakes the window
    // and draws, all day long in a program of hours.
    std::int64_t wait = 10000;
    const auto until = [&](std::int64_t ms) { wait = std::min(wait, std::max<std::int64_t>(ms, 1)); };
    // The countdown's next figure.
    if (countdownEndMs > nowMs) {
        const std::int64_t left = countdownEndMs - nowMs;
        const std::int64_t unit = left > countdownInMinutesMs ? 60000 : 1000;
        until((left - 1) % unit + 1);
    }
    // The gauge's next thousandth; until its total is known, every second.
    if (const std::int64_t total = gaugeTotalMs(); total > 0) {
        const std::int64_t unit = std::max<std::int64_t>(1, total / 1000);
        until(unit - nowMs % unit);
    } else {
        until(1000);
    }
    // The cursor, where it can be seen, as often as it crosses a column.
    if (plot.IsShownOnScreen())
        until(std::max<std::int64_t>(100, std::llround(plot.msPerColumn())));
    return static_cast<int>(std::max<std::int64_t>(wait, 100)); // ten times a second at most, as the eye needs
}

void RunView::showStepCountdown(const Timeline *plan, std::int64_t nowMs)
{
    // A held or paused step does not count down, and its countdown must not
    // take the status bar from what the hold said (a sleep's note, say).
    if (session && (session->state() == RunSession::State::held || session->state() == RunSession::State::paused))
        return;
    // A long step counts down: the plan of the same text says when the
    // next step comes after the one played last.
    wxString left;
    countdownEndMs = -1;
    const RunLog *log = session ? session->log() : nullptr;
    if (plan != nullptr && log != nullptr && log->started()) {
        const std::int64_t startMs = log->last().timeMs;
        const std::size_t next = plan->steps.firstAfter(startMs);
        const std::int64_t nextMs = next < plan->steps.size() ? plan->steps.timeMsAt(next) : -1;
        if (nextMs >= 0 && nextMs - startMs >= stepCountdownMs && nextMs > nowMs) {
            countdownEndMs = nextMs;
            const std::int64_t s = (nextMs - nowMs + 999) / 1000;
            // Minutes while ten or more are left: a figure that changes each
            // second would wake the window each second for hours.
            const std::int64_t min = (nextMs - nowMs + 59999) / 60000;
            left = nextMs - nowMs > countdownInMinutesMs
                       ? wxString::Format("%d min left in this step", static_cast<int>(min))
                   : s < 60 ? wxString::Format("%d s left in this step", static_cast<int>(s))
                          : wxString::Format("%d:%02d left in this step", static_cast<int>(s / 60),
                                             static_cast<int>(s % 60));
        }
    }
    if (left != countdownShown) {
        // Only the countdown's own text is taken away, never another message.
        if (!left.IsEmpty() || frame.GetStatusBar()->GetStatusText(0) == countdownShown)
            frame.SetStatusText(left, 0);
        countdownShown = left;
    }
}

void RunView::onStatusBarSize(wxSizeEvent &event)
{
    fitStatusFields(*frame.GetStatusBar());
    placeGauge();
    event.Skip();
}

void RunView::placeGauge()
{
    wxRect field;
    if (frame.GetStatusBar() != nullptr && frame.GetStatusBar()->GetFieldRect(1, field))
        gauge->SetSize(field.Deflate(2));
}

void RunView::stop()
{
    if (session && running) {
        // Where the user stopped it: the run's own end moves on from there.
        if (!stopAsked && session->log() != nullptr) {
            stoppedAtLine = session->log()->last().line;
            stoppedAtMs = session->log()->sinceStartMs();
        }
        stopAsked = true;
        session->stop();
    }
}

void RunView::togglePause()
{
    if (session && running)
        session->togglePause();
}

void RunView::toggleHold()
{
    if (session && running)
        session->toggleHold();
}

void RunView::toggleSkip()
{
    if (session && running)
        session->toggleSkip();
}

void RunView::ended(const RunOutcome &result)
{
    // Only the current run's end counts.
    if (result.runId != runCount || !running)
        return;
    running = false;
    editor.SetEditable(true);
    // The keys and the caret go back where the run took them from: a user
    // who typed Alt-R types on where he was when it ends.
    if (caretBeforeRun <= editor.GetLength())
        editor.GotoPos(caretBeforeRun);
    if (focusBeforeRun == &editor || wxWindow::FindFocus() == nullptr)
        editor.SetFocus();
    runTimer.Stop();
    editor.SetCaretPeriod(caretPeriod);
    showStepCountdown(nullptr, 0);
    notebook.SetPageText(0, outputPageTitle);
    // What was played, over the plan of the same text, until the next edit.
    plot.setPlayed(session->log());
    plot.setCursor(-1);
    gauge->Hide();
    // Short enough for the status bar's first field at the window's first size.
    if (result.lateSteps != 0) {
        frame.SetStatusText(wxString::Format("%lu %s late on the line: %.1f ms", result.lateSteps,
                                             result.lateSteps == 1 ? "step" : "steps", result.lateUs / 1000.0),
                            0);
    } else if (result.error.empty() && result.linkError == 0) {
        // The output page says "stopped" after both; this tells them apart.
        // In wall time, as the played line runs: a Skip shortens it, a Pause
        // or Hold lengthens it.
        const std::int64_t ms = stopAsked ? stoppedAtMs : session->log() != nullptr ? session->log()->sinceStartMs() : 0;
        const wxString played = plot::clockText(ms, false);
        const unsigned int line = stoppedAtLine;
        frame.SetStatusText(stopAsked && line > 0 ? wxString::Format("Stopped at line %u after %s", line, played)
                            : stopAsked        ? "Stopped after " + played
                                               : "Finished after " + played,
                            0);
    }
    lastErrorLine = result.errorLine;
    if (!result.error.empty())
        editor.markError(result.errorLine);
    if (result.linkError != 0) {
        showConnection("link lost on " + wxString::FromUTF8(link.port));
        if (platform::serial::isGone(result.linkError))
            watchForReplug();
        frame.SetStatusText("The link to the generator failed", 0);
        wxMessageBox(wxString::Format("The link to the generator failed: %s\nThe run was stopped.",
                                      wxString::FromUTF8(platform::serial::errorText(static_cast<std::uint32_t>(result.linkError)))),
                     "Communication error", wxOK | wxICON_INFORMATION, &frame);
    }
}

void RunView::errorMended()
{
    if (running || errorText->GetLabel() == noErrorsText)
        return;
    errorText->SetLabel(noErrorsText);
    lastErrorLine = 0;
}

bool RunView::hasLog() const
{
    return session && session->log() != nullptr && !session->log()->empty();
}

std::string RunView::logCsv(bool *cut) const
{
    if (!session || session->log() == nullptr) {
        *cut = false;
        return std::string(timelineCsvHeader) + "\n";
    }
    // A run still playing gives the steps so far.
    *cut = session->log()->cut();
    return session->log()->csv();
}

void RunView::showConnection(const wxString &text)
{
    frame.SetStatusText(text, 2);
    fitStatusFields(*frame.GetStatusBar());
}

void RunView::watchForReplug()
{
    stopReplugWatch();
    replugCancel = false;
    const std::string name = link.port;
    if (link.adapter.empty()) {
        showConnection("link lost on " + wxString::FromUTF8(name) + "; not watched: nothing names its adapter");
        return;
    }
    replugWatch = std::thread([this, name, adapter = link.adapter] {
        if (restWhenBack(name, adapter, replugWatchMs, replugCancel) == ReplugEnd::rested)
            frame.CallAfter([this, name] { showConnection(wxString::FromUTF8(replugRestedText(name))); });
    });
}

void RunView::stopReplugWatch()
{
    replugCancel = true;
    if (replugWatch.joinable())
        replugWatch.join();
}

void RunView::waitForRun()
{
    if (session)
        session->join();
}

void RunView::stopAndWait()
{
    if (!session)
        return;
    if (running)
        session->stop();
    // The engine ends its wait at once and sends the resting commands.
    session->join();
}
