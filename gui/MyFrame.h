#pragma once
// The main window: the editor, the run display, menus and toolbar, and every
// command of the program.

#include "engine/FGen.h"
#include "engine/UI.h"
#include "files/Drafts.h"
#include "files/FileIO.h"
#include "link/DevIO.h"
#include "platform/Folders.h"
#include "PreviewPlot.h"
#include "ProgramEditor.h"
#include "run/PlanWorker.h"
#include "run/RunProgress.h"
#include "run/RunSession.h"
#include "WxDisplay.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/fdrepdlg.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/html/helpctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

enum {
    Menu_Quit = 1,
    Menu_Help,
    Menu_New,
    Menu_Open,
    Menu_Run,
    Menu_Save,
    Menu_SaveAs,
    Menu_Stop,
    Menu_Hold,
    Menu_Skip,
    Menu_ExportPalm,
    Menu_Export,
    Menu_Pause,
    Menu_Properties,
    Menu_OpenExample,
    Menu_ExportPng,
    Menu_ExportSvg,
    Menu_Find,
    Menu_FindNext,
    Menu_FindPrevious,
    Menu_Replace,
    Menu_GoToLine,
    Menu_SaveRunLog,
    Menu_HelpKeyword,
    Menu_LinearAxis,
};

/// The title of a program that has no file yet.
constexpr char untitledTitle[] = "Untitled - Zelt";

class MyFrame : public wxFrame {
public:
    /// `args` is the command line, the program's own path first.
    /// `folders` are the user's folders for settings, drafts and emulators.
    MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size, long style, const wxArrayString &args,
            platform::UserFolders folders = platform::UserFolders::from());
    ~MyFrame() override;

    void OnQuit(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnHelp(wxCommandEvent &event);
    void OnOpen(wxCommandEvent &event);
    void OnOpenExample(wxCommandEvent &event);
    void OnNew(wxCommandEvent &event);
    void OnSaveAs(wxCommandEvent &event);
    void OnSave(wxCommandEvent &event);
    void OnRun(wxCommandEvent &event);
    void OnStop(wxCommandEvent &event);
    void OnHold(wxCommandEvent &event);
    void OnSkip(wxCommandEvent &event);
    void OnPause(wxCommandEvent &event);
    void OnExportPalm(wxCommandEvent &event);
    void OnProperties(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);
    void OnCharHook(wxKeyEvent &event);
    void OnRecent(wxCommandEvent &event);
    void OnExportPreview(wxCommandEvent &event);
    void OnEdit(wxCommandEvent &event);
    void OnFind(wxCommandEvent &event);
    void OnFindDialog(wxFindDialogEvent &event);
    void OnFindAgain(wxCommandEvent &event);
    void OnReplace(wxCommandEvent &event);
    void OnGoToLine(wxCommandEvent &event);
    void OnSaveRunLog(wxCommandEvent &event);
    /// F1: the help book at the statement of the keyword under the caret,
    /// or at its start.
    void OnHelpKeyword(wxCommandEvent &event);
    void OnLinearAxis(wxCommandEvent &event);
    /// Opens the help book at `page` (e.g. "language.html#dwell"), or at its
    /// contents when `page` is "".
    void showHelp(const wxString &page);
    /// Writes the steps of the last run to `path` as CSV, in the columns of
    /// `zelt-run --log`. False, after telling the user, when it cannot.
    bool saveRunLog(const wxString &path);

    /// Starts a run of the editor's program, or resumes a paused one.
    void myRun();
    wxString stFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName);

    // The bodies of the file commands, once a dialog has given the names.
    void openFile(const wxString &path);
    void saveFileAs(const wxString &path);
    /// Puts an example into the editor as a new, unnamed program.
    void openExample(const wxString &path);
    /// Writes the preview to `path` as PNG or SVG; says why not in a box.
    bool exportPreview(const wxString &path, bool svg);
    /// Asks whether to save changed text before it goes: false when the
    /// user cancels, or the save did not happen.
    bool confirmDiscard();
    /// Offers back a draft of `path` that is newer than its file; true when taken.
    bool offerDraft(const wxString &path);
    /// At start-up: offers the newest draft that is newer than the program
    /// that would open, that program's own or the unnamed one; true when taken.
    bool offerStartDraft();
    /// Removes the draft of the text the user chose not to save, now that it has gone.
    void dropDiscardedDraft();
    /// Selects program line `line` (from 1) in the editor, from a click or an error.
    void goToLine(unsigned int line);
    /// Selects the next place of `what` after the selection (before it when
    /// not `down`), going round the program once; false when there is none.
    bool findText(const wxString &what, int flags, bool down);
    /// The file name a save dialog suggests: the program's, with `ext`.
    wxString suggestedName(const wxString &ext) const;
    /// The path `dlg` chose, with `.ext` added to a name typed without an
    /// extension under its first filter; "" when the user would not replace
    /// the file that name then names.
    wxString withExtension(const wxFileDialog &dlg, const wxString &ext);
    wxString withExtension(wxString path, int filterIndex, const wxString &ext, const wxString &caption);
    /// Opens the find dialog, or the replace dialog when `replace`.
    void showFindDialog(bool replace);
    /// The installed example programs, sorted by name.
    wxArrayString examplePaths() const;
    /// A file or folder under the data root ("share"), beside the program or
    /// where the build installs; empty when neither has it.
    wxString dataPath(const wxString &relative) const;
    /// Tries `name` as the generator's port and keeps it if it opened.
    void choosePort(const wxString &name);
    /// The About text for the model found now, or at the start of a run.
    wxString aboutText();
    /// The generator as the last query found it: "Tarnix (model 2) on
    /// PORT", or "no answer on ..." when none answered.
    wxString connectionText() const;
    /// Shows `text` in the status bar's field for the generator.
    void showConnection(const wxString &text);
    /// Steps this long or longer count down in the status bar.
    static constexpr std::int64_t stepCountdownMs = 2000;
    /// The settings file: beside the executable, or in the user's
    /// configuration folder when that folder cannot be written.
    wxString settingsPath() const;
    /// The settings, from settingsPath(); kept in memory only, with
    /// "config error" in the status bar, when that file cannot be used.
    std::unique_ptr<wxFileConfig> openSettings();
    /// The lines the port dialog offers, which of them to preselect, and
    /// in `paths` the port each line stands for ("" for "Other...", which
    /// `withOther` adds at the end).
    wxArrayString portChoices(int *selection, wxArrayString *paths = nullptr, bool withOther = false) const;

    std::atomic<bool> running{false};

    // For the tests: the window's state.
    const wxString &getCurPath() const { return curPath; }
    const wxString &getPort() const { return port; }
    ProgramEditor *editor() const { return m_pTextCtrl; }
    PreviewPlot *preview() const { return previewPlot; }
    wxSplitterWindow *splitter() const { return split; }
    wxGauge *progressGauge() const { return gauge; }
    wxFileHistory &recentFiles() { return history; }
    /// The number of the newest preview shown, and of the newest asked for.
    std::uint64_t previewShown() const { return previewDone; }
    std::uint64_t previewAsked() const { return previewRequest; }
    /// Works out the preview of the editor's text now (normally 300 ms after typing stops).
    void refreshPreview();
    /// Writes the draft of the changed text now (normally a few seconds after typing stops).
    void writeDraft();
    FGen *engine() const { return session ? session->engine() : nullptr; }
    DevIO &link() { return dIO; }
    wxStaticText *statusLabel() const { return status; }
    wxStaticText *errorLabel() const { return errorText; }
    wxStaticText *freqLabel(int channel) const { return channel == 0 ? chAFreq : chBFreq; }
    wxNotebook *notebook() const { return consoleTab; }
    wxPanel *outputPage() const { return generatorPanel; }
    wxHtmlHelpController *helpController() const { return help.get(); }
    /// Waits for the engine of the last run to finish (it keeps running otherwise).
    void waitForRun();
    /// A stop signal (or the session's end) asks the window to go: the
    /// generator is put at rest and the window closes as its close box
    /// closes it, without asking, and unsaved text stays in its draft.
    void closeForSignal();

    /// How long the window watches for a pulled-out adapter to come back.
    static constexpr int replugWatchMs = 10 * 60 * 1000;

private:
    void stopAndWait();
    /// Watches for the port to come back after its adapter was pulled out
    /// mid-run, and rests the generator found there (on a thread of its own).
    void watchForReplug();
    /// Ends that watch, if any, and waits for its thread.
    void stopReplugWatch();
    std::thread replugWatch;
    std::atomic<bool> replugCancel{false};
    /// The draft store in the user's drafts folder.
    Drafts drafts() const { return Drafts(folders.drafts); }
    /// The height the notebook needs to show every line of its pages.
    int outputHeight() const;
    /// The lowest sash position that leaves the notebook that height.
    int lowestSash() const;
    void keepOutputInView();
    static constexpr int minEditorHeight = 60;
    /// The icons installed in the hicolor theme, or the built-in one.
    void setWindowIcons();
    /// Puts the program file at `path` into the editor; says why in a box when it cannot.
    bool loadProgram(const wxString &path);
    /// Writes the editor's text to `path`; says why in a box when it cannot.
    bool writeProgram(const wxString &path);
    void storeFileKeys(bool reportDir);
    /// The Save As dialog and the save; false when the dialog was cancelled.
    bool askSaveAs();
    /// Takes `path` as the program's file: its name, folder and path.
    void nameProgram(const wxString &path);
    /// The title: `base`, with "*" before it while the text has unsaved changes.
    void setTitleBase(const wxString &base);
    void updateTitle();
    void rememberFile(const wxString &path);
    void storeRecent();
    void storeGeometry();
    void restoreGeometry(const wxConfigBase &cfg);
    void onTextChanged(wxStyledTextEvent &event);
    void onPreviewReady(std::uint64_t request, std::shared_ptr<const Timeline> timeline);
    void onRunTick(wxTimerEvent &);
    /// Takes the model of the generator the link found, for the preview.
    void noteModel();
    void placeGauge();
    void runEnded(const RunResult &result);
    /// Shows the time left in the step now playing when `plan` (of the text
    /// that runs) says it is a long one; takes the countdown away otherwise.
    void showStepCountdown(const Timeline *plan, std::int64_t nowMs);
    wxString countdownShown; ///< the countdown in the status bar, "" when none
    wxString selectPortPrompt(bool withCancel);

    platform::UserFolders folders;
    wxString fileName;
    wxString curDir;
    wxString curPath;
    wxString appPath;
    wxString port;
    bool batchMode = false;
    bool settingsRefused = false; ///< the settings file cannot be used: said once
    bool draftsRefused = false;   ///< the drafts folder is not the user's alone: said once
    /// The draft to remove once the text it kept has gone (the user chose
    /// Don't Save, and the other program has come).
    std::optional<wxString> discardedDraft;
    wxString titleBase = untitledTitle;
    ProgramEditor *m_pTextCtrl = nullptr;
    wxSplitterWindow *split = nullptr;
    PreviewPlot *previewPlot = nullptr;
    wxGauge *gauge = nullptr;
    wxFileHistory history{9};
    wxMenu *recentMenu = nullptr;
    wxFindReplaceData findData;
    wxFindReplaceDialog *findDialog = nullptr;
    wxTimer previewTimer;
    wxTimer draftTimer;
    wxTimer runTimer;
    GeneratorModel lastModel; ///< the model of the last generator found, for the preview
    unsigned int lastErrorLine = 0; ///< the line of the last run's error
    std::uint64_t previewRequest = 0;
    std::uint64_t previewDone = 0;
    std::shared_ptr<const Timeline> previewTimeline; ///< of the editor's text, once worked out
    // The steps of the current or last run as they went out, for Save Run
    // Log; filled on the engine's thread, so before `session` in this list.
    std::mutex runLogMu;
    std::vector<PlayedStep> runPlayed; ///< in program time, for the preview
    std::vector<std::int64_t> runSentMs; ///< when each went out, since the run began, for the log
    bool runLogCut = false;            ///< the run had more steps than are kept
    static constexpr std::size_t maxRunLogSteps = 5000000; ///< about 240 MB
    std::unique_ptr<RunProgress> runProgress;
    std::unique_ptr<PlanWorker> planner; // last: its thread may call back until it is gone
    wxPanel *generatorPanel = nullptr;
    wxPanel *errorPanel = nullptr;
    wxStaticText *chAFreq = nullptr;
    wxStaticText *chADuty = nullptr;
    wxStaticText *chAWave = nullptr;
    wxStaticText *chBFreq = nullptr;
    wxStaticText *chBDuty = nullptr;
    wxStaticText *chBWave = nullptr;
    wxStaticText *status = nullptr;
    wxStaticText *errorText = nullptr;
    wxStaticText *timeDisplay = nullptr;
    wxStaticText *offset = nullptr;
    wxNotebook *consoleTab = nullptr;
    DevIO dIO;
    UI ui;
    FileIO fIO;
    std::unique_ptr<WxDisplay> display;
    std::unique_ptr<RunSession> session; ///< the current or last run; after the link and display it uses
    std::unique_ptr<wxHtmlHelpController> help; ///< made at the first Help
    wxString helpBook;                          ///< the book it shows
    wxString runModel; ///< the model found at the start of the current run
    unsigned long runCount = 0; ///< the number of the current or last run

    wxDECLARE_EVENT_TABLE();
};
