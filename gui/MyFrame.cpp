#include "MyFrame.h"

#include "emulator/BuiltInGenerator.h"
#include "files/ProgramFile.h"
#include "files/Settings.h"
#include "link/Replug.h"
#include "platform/Emulators.h"
#include "platform/Ports.h"
#include "platform/PortTrouble.h"
#include "platform/SerialPort.h"
#include "PortDialog.h"
#include "run/PortChoices.h"
#include "Texts.h"
#include "Version.h"

#include <wx/accel.h>
#include <wx/choicdlg.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tape_fwd_step.xbm"
#include "tape_pause.xbm"
#include "tape_play.xbm"
#include "tape_stop.xbm"
#include "zelt.xpm"

#ifndef ZELT_DATAROOT
#define ZELT_DATAROOT "/usr/local/share"
#endif

namespace {

const char portMessage[] = "Please select the serial port where the frequency generator is connected.";
const char portCaption[] = "Select Serial Port";
const char outputPageTitle[] = "Generator output";

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(Menu_Quit, MyFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(Menu_Help, MyFrame::OnHelp)
    EVT_MENU(Menu_Open, MyFrame::OnOpen)
    EVT_MENU(Menu_OpenExample, MyFrame::OnOpenExample)
    EVT_MENU(Menu_New, MyFrame::OnNew)
    EVT_MENU(Menu_SaveAs, MyFrame::OnSaveAs)
    EVT_MENU(Menu_Save, MyFrame::OnSave)
    EVT_MENU(Menu_ExportPalm, MyFrame::OnExportPalm)
    EVT_MENU(Menu_Run, MyFrame::OnRun)
    EVT_MENU(Menu_Stop, MyFrame::OnStop)
    EVT_MENU(Menu_Pause, MyFrame::OnPause)
    EVT_MENU(Menu_Hold, MyFrame::OnHold)
    EVT_MENU(Menu_Skip, MyFrame::OnSkip)
    EVT_MENU(Menu_Properties, MyFrame::OnProperties)
    EVT_MENU(Menu_ExportPng, MyFrame::OnExportPreview)
    EVT_MENU(Menu_ExportSvg, MyFrame::OnExportPreview)
    EVT_MENU_RANGE(wxID_FILE1, wxID_FILE9, MyFrame::OnRecent)
    EVT_MENU(wxID_UNDO, MyFrame::OnEdit)
    EVT_MENU(wxID_REDO, MyFrame::OnEdit)
    EVT_MENU(wxID_CUT, MyFrame::OnEdit)
    EVT_MENU(wxID_COPY, MyFrame::OnEdit)
    EVT_MENU(wxID_PASTE, MyFrame::OnEdit)
    EVT_MENU(wxID_SELECTALL, MyFrame::OnEdit)
    EVT_MENU(Menu_Find, MyFrame::OnFind)
    EVT_FIND(wxID_ANY, MyFrame::OnFindDialog)
    EVT_FIND_NEXT(wxID_ANY, MyFrame::OnFindDialog)
    EVT_FIND_CLOSE(wxID_ANY, MyFrame::OnFindDialog)
    EVT_FIND_REPLACE(wxID_ANY, MyFrame::OnFindDialog)
    EVT_FIND_REPLACE_ALL(wxID_ANY, MyFrame::OnFindDialog)
    EVT_MENU(Menu_FindNext, MyFrame::OnFindAgain)
    EVT_MENU(Menu_FindPrevious, MyFrame::OnFindAgain)
    EVT_MENU(Menu_Replace, MyFrame::OnReplace)
    EVT_MENU(Menu_GoToLine, MyFrame::OnGoToLine)
    EVT_MENU(Menu_SaveRunLog, MyFrame::OnSaveRunLog)
    EVT_MENU(Menu_HelpKeyword, MyFrame::OnHelpKeyword)
    EVT_MENU(Menu_LinearAxis, MyFrame::OnLinearAxis)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_CHAR_HOOK(MyFrame::OnCharHook)
wxEND_EVENT_TABLE()
// clang-format on

MyFrame::MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size, long style,
                 const wxArrayString &args, platform::UserFolders userFolders)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, style), folders(std::move(userFolders))
{
    BuiltInGenerator::install(); // the port dialog offers it on every system
    appPath = stFindAppPath(args.IsEmpty() ? wxString() : args[0], wxString(), wxString());
    wxString openPath; // a program file named alone on the command line
    setWindowIcons();

    lastModel = GeneratorModel::fromDigits('2', '1', '0');
    auto *frameSizer = new wxBoxSizer(wxVERTICAL);
    auto *errorSizer = new wxBoxSizer(wxVERTICAL);
    auto *generatorSizer = new wxBoxSizer(wxVERTICAL);

    // The editor above the notebook, with a sash between them.
    split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH,
                                 "splitter");
    split->SetSashGravity(0.5);
    split->SetMinimumPaneSize(40);
    consoleTab = new wxNotebook(split, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    generatorPanel = new wxPanel(consoleTab, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "console");
    generatorPanel->SetBackgroundColour(wxColour(0, 0, 0));
    errorPanel = new wxPanel(consoleTab, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "console");

    auto label = [](wxWindow *parent, const char *text, const char *name, long labelStyle = 0) {
        return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, labelStyle, name);
    };
    chAFreq = label(generatorPanel, "Chan A frequency:", "staticText");
    chADuty = label(generatorPanel, "Chan A duty     :", "staticText2");
    chAWave = label(generatorPanel, "Chan A wave     :", "staticText3");
    chBFreq = label(generatorPanel, "Chan B frequency:", "staticText4");
    chBDuty = label(generatorPanel, "Chan B duty     :", "staticText5");
    timeDisplay = label(generatorPanel, "Time       total:             remaining:", "staticText8");
    offset = label(generatorPanel, "Offset          :", "staticText6");
    status = label(generatorPanel, "Status          :", "staticText7");
    errorText = label(errorPanel, "No errors", "staticText101", wxST_NO_AUTORESIZE);

    const wxFont fixed(12, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
    const wxColour cyan(0, 255, 255), green(128, 255, 128), white(255, 255, 255);
    for (auto [l, colour] : {std::pair{chAFreq, cyan}, {chADuty, cyan}, {chAWave, cyan}, {chBFreq, green},
                             {chBDuty, green}, {offset, white}, {timeDisplay, white}, {status, white}}) {
        l->SetFont(fixed);
        l->SetBackgroundColour(wxColour(0, 0, 0));
        l->SetForegroundColour(colour);
        generatorSizer->Add(l, 0, wxEXPAND, 0);
    }
    generatorPanel->SetSizer(generatorSizer);
    errorSizer->Add(errorText, 1, wxEXPAND | wxALL, 2);
    errorPanel->SetSizer(errorSizer);

    // Double-clicking the error leads to its line.
    for (wxWindow *w : {static_cast<wxWindow *>(errorText), static_cast<wxWindow *>(errorPanel)})
        w->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent &) { goToLine(lastErrorLine); });

    previewPlot = new PreviewPlot(consoleTab);
    // The line shows selected; the plot keeps the keys that zoom and pan it.
    previewPlot->onLineClicked([this](unsigned int line) { m_pTextCtrl->selectLine(line); });
    consoleTab->AddPage(generatorPanel, outputPageTitle, true);
    consoleTab->AddPage(errorPanel, "Error messages", true);
    consoleTab->AddPage(previewPlot, "Preview", true);
    consoleTab->SetSelection(0);

    m_pTextCtrl = new ProgramEditor(split);
    m_pTextCtrl->onNotice = [this](const wxString &text) { SetStatusText(text, 0); };
    split->SplitHorizontally(m_pTextCtrl, consoleTab);
    frameSizer->Add(split, 1, wxEXPAND | wxALL, 3);
    SetSizer(frameSizer);
    // The run display is read at a glance: every line of it stays in view,
    // whatever the sash or the window's size. The editor gives way first.
    split->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent &e) {
        e.SetSashPosition(std::min(e.GetSashPosition(), lowestSash()));
    });
    split->Bind(wxEVT_SIZE, [this](wxSizeEvent &e) {
        e.Skip();
        CallAfter([this] { keepOutputInView(); });
    });
    SetMinClientSize(wxSize(wxDefaultCoord, minEditorHeight + outputHeight() + split->GetSashSize() + 6));
    SetSize(size);

    // Messages, the run's gauge, and the generator as last heard.
    // A message longer than its field ends in an ellipsis, and shows whole
    // under the mouse.
    CreateStatusBar(3, wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_END | wxSTB_SHOW_TIPS, 0);
    const int widths[] = {-3, -2, -3};
    SetStatusWidths(3, widths);
    gauge = new wxGauge(GetStatusBar(), wxID_ANY, 1000, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "runGauge");
    gauge->Hide();
    GetStatusBar()->Bind(wxEVT_SIZE, [this](wxSizeEvent &e) {
        placeGauge();
        e.Skip();
    });

    planner = std::make_unique<PlanWorker>([this](std::uint64_t request, std::shared_ptr<const Timeline> t) {
        CallAfter([this, request, t] { onPreviewReady(request, t); });
    });
    previewTimer.SetOwner(this);
    draftTimer.SetOwner(this);
    runTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { refreshPreview(); }, previewTimer.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { writeDraft(); }, draftTimer.GetId());
    Bind(wxEVT_TIMER, &MyFrame::onRunTick, this, runTimer.GetId());
    m_pTextCtrl->Bind(wxEVT_STC_MODIFIED, &MyFrame::onTextChanged, this);
    m_pTextCtrl->Bind(wxEVT_STC_SAVEPOINTLEFT, [this](wxStyledTextEvent &) { updateTitle(); });
    m_pTextCtrl->Bind(wxEVT_STC_SAVEPOINTREACHED, [this](wxStyledTextEvent &) { updateTitle(); });

    {
        const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
        cfg.Read("filename", &fileName);
        cfg.Read("dir", &curDir);
        cfg.Read("path", &curPath);

        restoreGeometry(cfg);
        cfg.SetPath("/Recent");
        history.Load(cfg);
        cfg.SetPath("/");

        const bool runOne = args.GetCount() == 3 && args[1] == "-r";
        // A draft of the last program kept from a session that ended without
        // saving is offered back first; a run of another file asks about it.
        bool keepDraft = false;
        if (runOne && offerStartDraft()) {
            const wxString restoredPath = curPath;
            if (!confirmDiscard()) {
                keepDraft = true;
                setTitleBase(restoredPath.IsEmpty() ? wxString(untitledTitle) : restoredPath + " - Zelt");
            }
        }
        if (runOne && !keepDraft) {
            curPath = args[2];
            curDir = wxString(".") + wxFileName::GetPathSeparator();
            if (wxFileName::Exists(curPath) && loadProgram(curPath)) {
                dropDiscardedDraft();
                setTitleBase(curPath + " - Zelt");
                batchMode = true;
            } else {
                curPath.clear();
            }
        }
        // "zelt FILE", as a desktop opens a program file: open it, without a run.
        const bool openOne = args.GetCount() == 2 && !args[1].StartsWith("-") && wxFileName::FileExists(args[1]);
        if (openOne) {
            curPath.clear();
        } else if (!runOne) {
            if (!curPath.IsEmpty()) {
                // A file that was refused was never loaded: it is no name
                // to save the editor's text to.
                if (wxFileName::Exists(curPath) && !loadProgram(curPath)) {
                    curPath.clear();
                    fileName.clear();
                } else {
                    setTitleBase(curPath + " - Zelt");
                }
            }
            offerStartDraft();
        }
        if (openOne)
            openPath = wxFileName(args[1]).GetAbsolutePath();

        cfg.Read("port", &port);
        if (port.length() <= 2) {
            const wxString chosen = selectPortPrompt(false);
            if (!chosen.IsEmpty()) {
                port = chosen;
                cfg.Write("port", port);
                dIO.setPort(port.utf8_string().c_str());
            }
        } else {
            dIO.setPort(port.utf8_string().c_str());
        }
    }

    showConnection(port);

    // After the settings above are written back, so that they keep the file's keys.
    if (!openPath.IsEmpty())
        openFile(openPath);

    auto *fileMenu = new wxMenu;
    // Beside each Alt key, the Ctrl key that does the same, as other programs have it.
    fileMenu->Append(Menu_New, "&New    Ctrl-N\tAlt-N", "Create new file");
    fileMenu->Append(Menu_Open, "&Open    Ctrl-O\tAlt-O", "Open an existing file");
    fileMenu->Append(Menu_OpenExample, "Open &Example...", "Open one of the example programs");
    recentMenu = new wxMenu;
    fileMenu->AppendSubMenu(recentMenu, "Recent", "Open a program opened or saved lately");
    history.UseMenu(recentMenu);
    history.AddFilesToMenu();
    fileMenu->Append(Menu_Save, "&Save    Ctrl-S\tAlt-S", "Save current file");
    fileMenu->Append(Menu_SaveAs, "Save &As...    Ctrl-Shift-S\tAlt-A", "Save current file");
    auto *exportMenu = new wxMenu;
    exportMenu->Append(Menu_ExportPalm, "&Palm Format...", "Export file to Palm format");
    exportMenu->Append(Menu_ExportPng, "Preview as &PNG...", "Export the preview as a PNG picture");
    exportMenu->Append(Menu_ExportSvg, "Preview as &SVG...", "Export the preview as an SVG drawing");
    fileMenu->Append(Menu_Export, "Export", exportMenu, wxEmptyString);
    fileMenu->Append(Menu_SaveRunLog, "Save Run &Log...", "Save the steps of the last run as CSV");
    fileMenu->AppendSeparator();
    fileMenu->Append(Menu_Run, "&Run\tAlt-R", "Run current program");
    fileMenu->Append(Menu_Stop, "Sto&p\tAlt-T", "Stop current program");
    fileMenu->Append(Menu_Pause, "&Pause\tAlt-P", "Pause current program");
    fileMenu->Append(Menu_Hold, "Hold\tAlt-H", "Hold current frequency");
    fileMenu->Append(Menu_Skip, "Skip\tAlt-K", "Skip current frequency");
    fileMenu->AppendSeparator();
    fileMenu->Append(Menu_Properties, "Properties...", "Edit properties");
    fileMenu->AppendSeparator();
    fileMenu->Append(Menu_Quit, "E&xit    Ctrl-Q\tAlt-X", "Exit Zelt");
    auto *editMenu = new wxMenu;
    editMenu->Append(wxID_UNDO, "&Undo\tCtrl-Z", "Undo the last change");
    editMenu->Append(wxID_REDO, "&Redo\tCtrl-Shift-Z", "Redo the change undone last");
    editMenu->AppendSeparator();
    editMenu->Append(wxID_CUT, "Cu&t\tCtrl-X", "Cut the selection");
    editMenu->Append(wxID_COPY, "&Copy\tCtrl-C", "Copy the selection");
    editMenu->Append(wxID_PASTE, "&Paste\tCtrl-V", "Paste");
    editMenu->Append(wxID_SELECTALL, "Select &All\tCtrl-A", "Select the whole program");
    editMenu->AppendSeparator();
    findData.SetFlags(wxFR_DOWN); // as readers read: on from here
    editMenu->Append(Menu_Find, "&Find...\tCtrl-F", "Find a text in the program");
    editMenu->Append(Menu_FindNext, "Find &Next\tF3", "Find the next place of the text");
    editMenu->Append(Menu_FindPrevious, "Find Pre&vious\tShift-F3", "Find the place of the text before this one");
    editMenu->Append(Menu_Replace, "R&eplace...\tCtrl-H", "Replace a text in the program");
    editMenu->AppendSeparator();
    editMenu->Append(Menu_GoToLine, "&Go to Line...\tCtrl-G", "Go to a line of the program");
    auto *helpMenu = new wxMenu;
    helpMenu->Append(Menu_Help, "&Help...", "Show Help");
    helpMenu->Append(wxID_ABOUT, "&About...\tAlt-B", "Show about dialog");
    auto *menuBar = new wxMenuBar;
    auto *viewMenu = new wxMenu;
    viewMenu->AppendCheckItem(Menu_LinearAxis, "&Linear Frequency Axis",
                              "Draw the preview's frequencies on a linear axis instead of a logarithmic one");
    menuBar->Append(fileMenu, "&File");
    menuBar->Append(editMenu, "&Edit");
    menuBar->Append(viewMenu, "&View");
    menuBar->Append(helpMenu, "&Help");
    SetMenuBar(menuBar);
    // The keys every editor has, beside the menus' own Alt keys.
    wxAcceleratorEntry keys[] = {
        {wxACCEL_CTRL, 'N', Menu_New},       {wxACCEL_CTRL, 'O', Menu_Open},
        {wxACCEL_CTRL, 'S', Menu_Save},      {wxACCEL_CTRL | wxACCEL_SHIFT, 'S', Menu_SaveAs},
        {wxACCEL_CTRL, 'Q', Menu_Quit},      {wxACCEL_CTRL, 'Y', wxID_REDO},
        {wxACCEL_NORMAL, WXK_F1, Menu_HelpKeyword},
    };
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));

    wxToolBar *toolBar =
        CreateToolBar(wxTB_HORIZONTAL | wxTB_NOICONS | wxTB_TEXT | wxNO_BORDER, wxID_ANY, "toolBar");
    auto picture = [](const unsigned char *bits) {
        return wxBitmap(reinterpret_cast<const char *>(bits), 16, 16, 1);
    };
    toolBar->AddTool(Menu_Run, "Run", picture(play_bits), wxNullBitmap, wxITEM_NORMAL, "Run program", "Run Program");
    toolBar->AddTool(Menu_Stop, "Stop", picture(stop_bits), wxNullBitmap, wxITEM_NORMAL, "Stop program",
                     "Stop Program");
    toolBar->AddTool(Menu_Pause, "Pause", picture(pause_bits), wxNullBitmap, wxITEM_NORMAL, "Pause program",
                     "Pause Program");
    toolBar->AddTool(Menu_Hold, "Hold", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, "Hold frequency",
                     "Hold on current frequency");
    toolBar->AddTool(Menu_Skip, "Skip", picture(fwdstep_bits), wxNullBitmap, wxITEM_NORMAL, "Skip frequency",
                     "Skip frequency");
    toolBar->Realize();

    display = std::make_unique<WxDisplay>(this,
                                          std::map<DisplayTarget::Label, wxStaticText *>{
                                              {DisplayTarget::ChAFreq, chAFreq},
                                              {DisplayTarget::ChADuty, chADuty},
                                              {DisplayTarget::ChAWave, chAWave},
                                              {DisplayTarget::ChBFreq, chBFreq},
                                              {DisplayTarget::ChBDuty, chBDuty},
                                              {DisplayTarget::Status, status},
                                              {DisplayTarget::ErrorArea, errorText},
                                              {DisplayTarget::TimeDisplay, timeDisplay}},
                                          consoleTab, m_pTextCtrl);
    display->onRunEnded([this](const RunResult &r) { runEnded(r); });
    ui.setRunDlg(display.get());
    m_pTextCtrl->SetFocus();
    updateTitle();
    refreshPreview();

    if (batchMode)
        myRun();
}

MyFrame::~MyFrame()
{
    planner.reset(); // no more previews
    // Normally done by OnClose; this covers a window destroyed directly.
    stopAndWait();
    stopReplugWatch();
}

int MyFrame::outputHeight() const
{
    return consoleTab->GetBestSize().y;
}

int MyFrame::lowestSash() const
{
    const int lowest = split->GetClientSize().y - outputHeight() - split->GetSashSize();
    return std::max(lowest, minEditorHeight);
}

void MyFrame::keepOutputInView()
{
    // The notebook's needs are known for sure only once it is shown: the
    // window's minimum follows them, and a window below it grows.
    const wxSize least(wxDefaultCoord, minEditorHeight + outputHeight() + split->GetSashSize() + 6);
    if (GetMinClientSize() != least)
        SetMinClientSize(least);
    if (split->IsSplit() && split->GetSashPosition() > lowestSash())
        split->SetSashPosition(lowestSash());
}

wxString MyFrame::stFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName)
{
    wxString value;
    if (!appVariableName.IsEmpty() && wxGetEnv(appVariableName, &value) && !value.IsEmpty())
        return value;
    if (wxIsAbsolutePath(argv0))
        return wxPathOnly(argv0);
    // A relative argv[0] says little; the system knows the executable.
    const std::string exe = platform::executableDir();
    if (exe != ".")
        return wxString::FromUTF8(exe);
    wxString dir = cwd;
    if (!dir.EndsWith(wxFileName::GetPathSeparator()))
        dir += wxFileName::GetPathSeparator();
    if (wxFileExists(dir + argv0))
        return wxPathOnly(dir + argv0);
    wxPathList paths;
    paths.AddEnvList("PATH");
    const wxString found = paths.FindAbsoluteValidPath(argv0);
    return found.IsEmpty() ? wxString() : wxPathOnly(found);
}

wxString MyFrame::settingsPath() const
{
    return wxString::FromUTF8(settingsFile(appPath.utf8_string(), folders.settings, true).c_str());
}

wxArrayString MyFrame::portChoices(int *selection, wxArrayString *paths, bool withOther) const
{
    const PortChoices c = ::portChoices(port.utf8_string(), folders.runtime, withOther);
    wxArrayString labels, ports;
    for (const PortChoice &l : c.lines) {
        labels.Add(wxString::FromUTF8(l.label.c_str()));
        ports.Add(wxString::FromUTF8(l.port.c_str()));
    }
    *selection = c.selection;
    if (paths != nullptr)
        *paths = ports;
    return labels;
}

wxString MyFrame::selectPortPrompt(bool withCancel)
{
    int selection = 0;
    wxArrayString paths;
    // The first start's prompt keeps its lines; Properties may also take a typed path.
    const wxArrayString choices = portChoices(&selection, &paths, withCancel);
    PortDialog dlg(this, portMessage, portCaption, choices, paths, withCancel ? wxOK | wxCANCEL | wxCENTRE : wxOK | wxCENTRE);
    dlg.SetSelection(selection);
    if (dlg.ShowModal() != wxID_OK)
        return wxString();
    const int chosen = dlg.GetSelection();
    if (chosen < 0 || chosen >= static_cast<int>(paths.GetCount()))
        return wxString();
    if (!paths[chosen].IsEmpty())
        return paths[chosen];
    const wxString example = serial::typedNameExample();
    // Start from the port typed before, or from the folder of the example.
    const wxString start = example.StartsWith("/") ? example.BeforeLast('/') + "/" : wxString();
    wxTextEntryDialog typed(this, "The path of the serial port, such as " + example + ":", portCaption,
                            serial::isTypedName(port.utf8_string()) ? port : start);
    return typed.ShowModal() == wxID_OK ? typed.GetValue().Trim().Trim(false) : wxString();
}

// ---- Run control ----

void MyFrame::OnRun(wxCommandEvent &)
{
    myRun();
}

void MyFrame::myRun()
{
    if (running) {
        if (session)
            session->resume();
        return;
    }
    stopReplugWatch(); // the run asks the port itself
    running = true;
    m_pTextCtrl->SetEditable(false);
    m_pTextCtrl->SetFocus();
    m_pTextCtrl->clearErrorMarker();
    const std::string text = m_pTextCtrl->utf8Text();
    session.reset(); // the last run has ended: its thread is only joined here
    session = std::make_unique<RunSession>(dIO, ui);
    const bool answered = session->identify();
    // A run with no generator plays on, as the check says; the field says
    // for the whole run that nothing reaches the generator.
    showConnection(answered ? connectionText() : connectionText() + ": nothing reaches the generator");
    consoleTab->SetPageText(0, answered ? wxString(outputPageTitle)
                                        : wxString(outputPageTitle) + " - nothing reaches the generator");
    if (!answered)
        wxMessageBox(communicationErrorText, "Communication error", wxOK | wxICON_INFORMATION, this);
    noteModel();
    display->setRunText(text);
    // The preview's cursor and the gauge follow the run's steps, and the
    // run's log keeps them with the time each went out.
    {
        std::lock_guard<std::mutex> lock(runLogMu);
        runPlayed.clear();
        runSentMs.clear();
        runLogCut = false;
    }
    previewPlot->setPlayed({});
    const std::int64_t startUs = steadyNowUs();
    runProgress = std::make_unique<RunProgress>([this, startUs](const PlayedStep &step) {
        const std::int64_t sentMs = leftMsAfter(step, startUs); // when its commands had left the port
        std::lock_guard<std::mutex> lock(runLogMu);
        if (runPlayed.size() < maxRunLogSteps) {
            runPlayed.push_back(step);
            runSentMs.push_back(sentMs);
        } else {
            runLogCut = true;
        }
    });
    // A run held up, a sleep, no guardian, no sleep inhibitor: the status bar says so.
    session->onNote([this](RunNote, const std::string &note) {
        CallAfter([this, t = wxString::FromUTF8(note)] { SetStatusText(t, 0); });
    });
    session->start(text, runProgress.get(), nullptr, ++runCount);
    runModel = session->model().devName;
    consoleTab->SetSelection(0);
    runTimer.Start(100);
}

wxString MyFrame::connectionText() const
{
    const wxString on = wxString::FromUTF8(dIO.port[0] != '\0' ? dIO.port : "no port");
    if (!dIO.model().found)
        return "no answer on " + on;
    return wxString::Format("%s (model %d) on %s", dIO.devName, dIO.device, on);
}

void MyFrame::showConnection(const wxString &text)
{
    SetStatusText(text, 2);
}

void MyFrame::noteModel()
{
    const GeneratorModel found = dIO.model();
    if (!found.found)
        return;
    const bool changed = found.X != lastModel.X || found.x != lastModel.x || found.version != lastModel.version ||
                         found.device != lastModel.device;
    lastModel = found;
    if (changed)
        refreshPreview();
}

void MyFrame::onRunTick(wxTimerEvent &)
{
    if (!running || !runProgress)
        return;
    const std::int64_t now = runProgress->programMs(session && session->paused());
    previewPlot->setCursor(now);
    const bool planOfThisText = previewTimeline && previewDone == previewRequest;
    showStepCountdown(planOfThisText ? previewTimeline.get() : nullptr, now);
    // The gauge needs the run's total: the preview of the same text has it.
    if (planOfThisText && previewTimeline->totalKnown && previewTimeline->totalMs > 0) {
        gauge->SetValue(static_cast<int>(std::min<std::int64_t>(1000, now * 1000 / previewTimeline->totalMs)));
        if (!gauge->IsShown()) {
            placeGauge();
            gauge->Show();
        }
    }
}

void MyFrame::showStepCountdown(const Timeline *plan, std::int64_t nowMs)
{
    // A long step counts down: the plan of the same text says when the
    // next step comes after the one played last.
    wxString left;
    if (plan != nullptr && runProgress && runProgress->started()) {
        const std::int64_t startMs = runProgress->last().timeMs;
        const auto next = std::upper_bound(plan->steps.begin(), plan->steps.end(), startMs,
                                           [](std::int64_t t, const PlayedStep &s) { return t < s.timeMs; });
        if (next != plan->steps.end() && next->timeMs - startMs >= stepCountdownMs && next->timeMs > nowMs) {
            const std::int64_t s = (next->timeMs - nowMs + 999) / 1000;
            left = s < 60 ? wxString::Format("%d s left in this step", static_cast<int>(s))
                          : wxString::Format("%d:%02d left in this step", static_cast<int>(s / 60),
                                             static_cast<int>(s % 60));
        }
    }
    if (left != countdownShown) {
        // Only the countdown's own text is taken away, never another message.
        if (!left.IsEmpty() || GetStatusBar()->GetStatusText(0) == countdownShown)
            SetStatusText(left, 0);
        countdownShown = left;
    }
}

void MyFrame::placeGauge()
{
    wxRect field;
    if (GetStatusBar() != nullptr && GetStatusBar()->GetFieldRect(1, field))
        gauge->SetSize(field.Deflate(2));
}

void MyFrame::OnStop(wxCommandEvent &)
{
    if (session && running)
        session->stop();
}

void MyFrame::OnPause(wxCommandEvent &)
{
    if (session && running)
        session->togglePause();
}

void MyFrame::OnHold(wxCommandEvent &)
{
    if (session && running)
        session->toggleHold();
}

void MyFrame::OnSkip(wxCommandEvent &)
{
    if (session && running)
        session->toggleSkip();
}

void MyFrame::OnCharHook(wxKeyEvent &event)
{
    // On GTK the Help menu's mnemonic takes Alt-H before the Hold accelerator
    // does; during a run the key belongs to Hold, as its menu item says.
    if (running && event.GetModifiers() == wxMOD_ALT && (event.GetKeyCode() == 'H' || event.GetKeyCode() == 'h')) {
        wxCommandEvent hold(wxEVT_MENU, Menu_Hold);
        OnHold(hold);
        return;
    }
    event.Skip();
}

void MyFrame::runEnded(const RunResult &result)
{
    // Only the current run's report counts; its changes have all arrived before it.
    if (result.runId != runCount || !running)
        return;
    running = false;
    m_pTextCtrl->SetEditable(true);
    runTimer.Stop();
    showStepCountdown(nullptr, 0);
    consoleTab->SetPageText(0, outputPageTitle);
    {
        // What was played, over the plan of the same text, until the next edit.
        std::lock_guard<std::mutex> lock(runLogMu);
        previewPlot->setPlayed(runPlayed);
    }
    previewPlot->setCursor(-1);
    gauge->Hide();
    // Short enough for the status bar's first field at the window's first size.
    if (result.lateSteps != 0)
        SetStatusText(wxString::Format("%lu %s late on the line: %.1f ms", result.lateSteps,
                                       result.lateSteps == 1 ? "step" : "steps", result.lateUs / 1000.0),
                      0);
    lastErrorLine = result.errorLine;
    if (!result.error.empty())
        m_pTextCtrl->markError(result.errorLine);
    if (result.linkErrno != 0) {
        showConnection("link lost on " + port);
        if (result.linkErrno == serial::deviceGone)
            watchForReplug();
        SetStatusText("The link to the generator failed", 0);
        wxMessageBox(wxString::Format("The link to the generator failed: %s\nThe run was stopped.",
                                      wxString::FromUTF8(serial::errorText(static_cast<std::uint32_t>(result.linkErrno)))),
                     "Communication error", wxOK | wxICON_INFORMATION, this);
    }
}

void MyFrame::watchForReplug()
{
    stopReplugWatch();
    replugCancel = false;
    const std::string name = port.utf8_string();
    replugWatch = std::thread([this, name] {
        if (restWhenBack(name, replugWatchMs, replugCancel) == ReplugEnd::rested)
            CallAfter([this, name] { showConnection(wxString::FromUTF8(replugRestedText(name))); });
    });
}

void MyFrame::stopReplugWatch()
{
    replugCancel = true;
    if (replugWatch.joinable())
        replugWatch.join();
}

void MyFrame::waitForRun()
{
    if (session)
        session->join();
}

void MyFrame::stopAndWait()
{
    if (!session)
        return;
    if (running)
        session->stop();
    // The engine ends its wait at once and sends the resting commands.
    session->join();
}

void MyFrame::closeForSignal()
{
    // Nobody may be there to answer a question: the draft keeps the text.
    if (m_pTextCtrl->IsModified())
        writeDraft();
    Close(true);
}

void MyFrame::OnQuit(wxCommandEvent &)
{
    Close(); // asks about unsaved text, as the close box does
}

void MyFrame::OnClose(wxCloseEvent &event)
{
    if (event.CanVeto() && !confirmDiscard()) {
        event.Veto();
        return;
    }
    storeGeometry();
    runTimer.Stop();
    draftTimer.Stop();
    previewTimer.Stop();
    planner.reset();
    stopAndWait();
    stopReplugWatch();
    dIO.close();
    help.reset(); // its frame goes with it, before the window
    Destroy();
}

// ---- Port, help and about ----

void MyFrame::OnProperties(wxCommandEvent &)
{
    if (running)
        return;
    stopReplugWatch();
    dIO.close(); // so that Find the generator can ask this port too
    const wxString chosen = selectPortPrompt(true);
    if (!chosen.IsEmpty())
        choosePort(chosen);
}

void MyFrame::choosePort(const wxString &name)
{
    const wxString previous = port;
    port = name;
    dIO.setPort(port.utf8_string().c_str());
    dIO.readID();
    showConnection(dIO.error != 0 ? "cannot open " + port : connectionText());
    if (dIO.error != 0) {
        wxString text = wxString::Format("Error opening %s    \n\n%s   ", dIO.port[0] != '\0' ? wxString::FromUTF8(dIO.port) : port,
                                         wxString::FromUTF8(serial::errorText(dIO.error)));
        // The cause that can be seen, and what mends it; else the usual advice.
        const std::string trouble = serial::openTrouble(port.utf8_string(), dIO.error);
        if (!trouble.empty())
            text += "\n\n" + wxString::FromUTF8(trouble);
        else if (const std::string advice = serial::accessAdvice(dIO.error); !advice.empty())
            text += "\n\n" + wxString::FromUTF8(advice);
        // The port that failed is not taken: the next run talks to the one before.
        port = previous;
        dIO.setPort(port.utf8_string().c_str());
        wxMessageBox(text, "Communication error", wxOK | wxICON_INFORMATION, this);
        return;
    }
    noteModel();
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    cfg.Write("port", port);
}

wxString MyFrame::dataPath(const wxString &relative) const
{
    // Beside the program first, so that a copy installed under any prefix,
    // and the build tree, find their own files before those of another copy.
    for (const wxString &root : {appPath + "/../share", wxString(ZELT_DATAROOT)}) {
        wxFileName name(root + "/" + relative);
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (name.Exists())
            return name.GetFullPath();
    }
    return wxString();
}

void MyFrame::setWindowIcons()
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
#ifdef __WXMSW__
    // The program's own icon resource, "A", in every size it holds.
    for (int size : {16, 24, 32, 48, 256})
        icons.AddIcon(wxIcon("A", wxBITMAP_TYPE_ICO_RESOURCE, size, size));
#endif
    for (const char *size : {"32x32", "48x48", "256x256"}) {
        const wxString png = dataPath(wxString("icons/hicolor/") + size + "/apps/zelt.png");
        if (!png.IsEmpty())
            icons.AddIcon(png, wxBITMAP_TYPE_PNG);
    }
    if (icons.IsEmpty())
        icons.AddIcon(wxIcon(zelt_xpm));
    SetIcons(icons);
}

void MyFrame::OnHelp(wxCommandEvent &)
{
    showHelp(wxString());
}

void MyFrame::OnLinearAxis(wxCommandEvent &event)
{
    previewPlot->setLinear(event.IsChecked());
}

void MyFrame::OnHelpKeyword(wxCommandEvent &)
{
    const std::string keyword = m_pTextCtrl->keywordAtCaret();
    // "end repeat" is told with "repeat"; every other statement has its own place.
    showHelp(keyword.empty() ? wxString() : "language.html#" + wxString::FromUTF8(keyword == "end" ? "repeat" : keyword));
}

void MyFrame::showHelp(const wxString &page)
{
    const wxString candidates[] = {wxGetCwd() + "/help/zelt.hhp", appPath + "/help/zelt.hhp",
                                   dataPath("zelt/help/zelt.hhp")};
    for (const wxString &book : candidates) {
        if (book.IsEmpty() || !wxFileName::FileExists(book))
            continue;
        // One controller for the window's life: each click shows its frame again.
        if (!help || helpBook != book) {
            help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, this);
            help->AddBook(wxFileName(book), true);
            helpBook = book;
        }
        if (page.IsEmpty() || !help->Display(page))
            help->DisplayContents();
        return;
    }
    wxMessageBox("The help book help/zelt.hhp was not found.", "Help", wxOK | wxICON_INFORMATION, this);
}

wxString MyFrame::aboutText()
{
    // During a run the link belongs to the engine: show what the run found.
    if (!running) {
        if (!dIO.readID())
            dIO.readID();
        showConnection(connectionText());
    }
    const wxString model = running ? runModel : wxString(dIO.devName);
    return wxString::Format("Zelt %s  %s\n", ZELT_VERSION, model) + "Made by the Zelt project, 2026.\n" +
           "The help book (Help, Help...) describes the program and its language.";
}

void MyFrame::OnAbout(wxCommandEvent &)
{
    wxMessageBox(aboutText(), "About Zelt", wxOK | wxICON_INFORMATION, this);
}
