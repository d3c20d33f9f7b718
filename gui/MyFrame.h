#pragma once
// The main window: it holds the parts (the editor, the document, the run
// view, the preview) and gives them the commands of its one event table.

#include "engine/UI.h"
#include "files/FileIO.h"
#include "link/DevIO.h"
#include "Menus.h"
#include "OneWindow.h"
#include "platform/Folders.h"
#include "PreviewPlot.h"
#include "ProgramDocument.h"
#include "ProgramEditor.h"
#include "RemoteControl.h"
#include "run/PlanWorker.h"
#include "RunView.h"

#include <wx/fdrepdlg.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/html/helpctrl.h>
#include <wx/notebook.h>
#include <wx/splitter.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>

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
    /// File > Remote Control: serves SCPI on the socket the settings name
    /// ("remote_control", 127.0.0.1:5025 when they name none), or stops.
    void OnRemoteControl(wxCommandEvent &event);
    /// Opens the help book at `page` (e.g. "language.html#dwell"), or at its
    /// contents when `page` is "".
    void showHelp(const wxString &page);
    /// Writes the steps of the last run to `path` as CSV, in the columns of
    /// `zelt-run --log`. False, after telling the user, when it cannot.
    bool saveRunLog(const wxString &path);

    /// Starts a run of the editor's program, or resumes a paused one.
    void myRun();
    wxString stFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName);

    /// Writes the preview to `path` as PNG or SVG; says why not in a box.
    bool exportPreview(const wxString &path, bool svg);
    /// A file or folder under the data root ("share"), beside the program or
    /// where the build installs; empty when neither has it.
    wxString dataPath(const wxString &relative) const;
    /// Where the example programs may be, in the order they are looked for.
    wxArrayString exampleFolders() const;
    /// The first of them that is there, "" when none is.
    wxString firstExampleFolder() const;
    /// Tries `name` as the generator's port and keeps it if it opened.
    void choosePort(const wxString &name);
    /// The About text for the model found now, or at the start of a run.
    wxString aboutText();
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

    /// A run is on: the run view's, which starts and ends the window's runs.
    RunningView running;

    // The parts, and for the tests the window's state.
    ProgramDocument &document() { return *doc; }
    RunView &runView() { return *runs; }
    /// Remote Control, when it is on.
    RemoteControl *remoteControl() { return remote.get(); }
    const wxString &getCurPath() const { return doc->curPath; }
    /// The generator's port, as the link holds it.
    wxString getPort() const { return wxString::FromUTF8(dIO.portName()); }
    ProgramEditor *editor() const { return m_pTextCtrl; }
    PreviewPlot *preview() const { return previewPlot; }
    wxSplitterWindow *splitter() const { return split; }
    wxNotebook *notebook() const { return consoleTab; }
    wxHtmlHelpController *helpController() const { return help.get(); }
    DevIO &link() { return dIO; }
    /// The number of the newest preview shown, and of the newest asked for.
    std::uint64_t previewShown() const { return previewDone; }
    std::uint64_t previewAsked() const { return previewRequest; }
    /// Works out the preview of the editor's text now (normally 300 ms after typing stops).
    void refreshPreview();
    /// How long a preview may take before its page says "updating…".
    int hintAfterMs = 300;
    /// A stop signal (or the session's end) asks the window to go: the
    /// generator is put at rest and the window closes as its close box
    /// closes it, without asking, and unsaved text stays in its draft.
    void closeForSignal();
    /// The user's session is ending (a logout, a shutdown): the window goes
    /// at once, as for a stop signal, asking nothing about a run.
    void sessionEnds() { sessionEnding = true; }
    /// A later start of Zelt handed this window its file: the window comes
    /// to the front and opens it (and runs it, for -r), as Open would.
    void takeRequest(const OneWindow::Request &r);

private:
    /// Closing during a run (the window's or a client's) is asked first:
    /// true when the user would stop it, or when no run is on.
    bool confirmStopToQuit();
    bool sessionEnding = false;
    /// The height the notebook needs to show every line of its pages.
    int outputHeight() const;
    /// The lowest sash position that leaves the notebook that height.
    int lowestSash() const;
    void keepOutputInView();
    /// The window's least height: the editor's least and all of the output.
    void keepMinimum();
    int minClientHeight = 0; ///< the least client height last asked for
    static constexpr int minEditorHeight = 60; ///< in pixels of 96 DPI
    static constexpr int remoteField = 3; ///< the status bar's field for Remote Control
    // The parts of the constructor, in the order it takes them.
    void buildLayout(const wxSize &size);
    void buildStatusBar();
    void buildPreview();
    /// Reads the settings, opens the program the command line or the
    /// settings name, offers drafts back and makes sure a port is chosen.
    /// True when the command line asked for a run of the program it opened.
    bool startFromSettings(const wxArrayString &args);
    /// The icons installed in the hicolor theme, or the built-in one.
    void setWindowIcons();
    void onHelpKey(wxKeyEvent &event);
    void storeGeometry();
    void restoreGeometry(const wxConfigBase &cfg);
    void onTextChanged(wxStyledTextEvent &event);
    void onPreviewReady(std::uint64_t request, std::shared_ptr<const Timeline> timeline);
    /// Takes the model of the generator the link found, for the preview.
    void noteModel();
    wxString selectPortPrompt(bool withCancel);
    /// A remote client's run has the generator: says so, and true.
    bool remoteHasGenerator();
    /// Serves anew on the window's port, as the settings say; false after saying why not.
    bool startRemoteControl();

    platform::UserFolders folders;
    wxString appPath;
    bool batchMode = false;
    bool settingsRefused = false; ///< the settings file cannot be used: said once
    ProgramEditor *m_pTextCtrl = nullptr;
    wxSplitterWindow *split = nullptr;
    wxNotebook *consoleTab = nullptr;
    PreviewPlot *previewPlot = nullptr;
    wxTimer previewTimer;
    wxTimer hintTimer; ///< "updating…" on a preview that is slow to come
    GeneratorModel lastModel; ///< the model of the last generator found, for the preview
    std::uint64_t previewRequest = 0;
    std::uint64_t previewDone = 0;
    std::shared_ptr<const Timeline> previewTimeline; ///< of the editor's text, once worked out
    DevIO dIO;
    UI ui;
    FileIO fIO;
    std::unique_ptr<ProgramDocument> doc;
    std::unique_ptr<RunView> runs; ///< after the link and display it uses
    std::unique_ptr<RemoteControl> remote; ///< while File > Remote Control is on
    std::unique_ptr<PlanWorker> planner; // last: its thread may call back until it is gone
    std::unique_ptr<wxHtmlHelpController> help; ///< made at the first Help
    wxString helpBook;                          ///< the book it shows

    wxDECLARE_EVENT_TABLE();
};
