#pragma once
// The main window: the editor, the run display, menus and toolbar, and every
// command of the program.

#include "DevIO.h"
#include "FGen.h"
#include "FileIO.h"
#include "UI.h"
#include "WxDisplay.h"

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <memory>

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
};

class MyFrame : public wxFrame {
public:
    /// `args` is the command line, the program's own path first.
    MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size, long style, const wxArrayString &args);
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

    /// Starts a run of the editor's program, or resumes a paused one.
    void myRun();
    wxString stFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName);

    // The bodies of the file commands, once a dialog has given the names.
    void openFile(const wxString &path);
    void saveFileAs(const wxString &path);
    /// Puts an example into the editor as a new, unnamed program.
    void openExample(const wxString &path);
    /// The installed example programs, sorted by name.
    wxArrayString examplePaths() const;
    /// A file or folder under the data root ("share"), beside the program or
    /// where the build installs; empty when neither has it.
    wxString dataPath(const wxString &relative) const;
    /// Tries `name` as the generator's port and keeps it if it opened.
    void choosePort(const wxString &name);
    /// The About text for the model found now, or at the start of a run.
    wxString aboutText();
    /// The settings file: beside the executable, or in the user's
    /// configuration folder when that folder cannot be written.
    wxString settingsPath() const;
    /// The lines the port dialog offers, which of them to preselect, and
    /// in `paths` the port each line stands for ("" for "Other...", which
    /// `withOther` adds at the end).
    wxArrayString portChoices(int *selection, wxArrayString *paths = nullptr, bool withOther = false) const;

    std::atomic<bool> running{false};

    // For the tests: the window's state.
    const wxString &getCurPath() const { return curPath; }
    const wxString &getPort() const { return port; }
    wxTextCtrl *editor() const { return m_pTextCtrl; }
    FGen *engine() const { return fGen.get(); }
    DevIO &link() { return dIO; }
    wxStaticText *statusLabel() const { return status; }
    wxStaticText *errorLabel() const { return errorText; }
    wxStaticText *freqLabel(int channel) const { return channel == 0 ? chAFreq : chBFreq; }
    wxNotebook *notebook() const { return consoleTab; }
    /// Waits for the engine of the last run to finish (it keeps running otherwise).
    void waitForRun();

private:
    void stopAndWait();
    /// The icons installed in the hicolor theme, or the built-in one.
    void setWindowIcons();
    /// Puts the program file at `path` into the editor; says why in a box when it cannot.
    bool loadProgram(const wxString &path);
    /// Writes the editor's text to `path`; says why in a box when it cannot.
    bool writeProgram(const wxString &path);
    void storeFileKeys(bool reportDir);
    void runEnded(const RunResult &result);
    wxString selectPortPrompt(bool withCancel);

    wxString fileName;
    wxString curDir;
    wxString curPath;
    wxString appPath;
    wxString port;
    bool batchMode = false;
    wxTextCtrl *m_pTextCtrl = nullptr;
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
    std::unique_ptr<FGen> fGen;
    DevIO dIO;
    UI ui;
    FileIO fIO;
    std::unique_ptr<WxDisplay> display;
    wxString runModel; ///< the model found at the start of the current run
    unsigned long runCount = 0; ///< the number of the current or last run

    wxDECLARE_EVENT_TABLE();
};
