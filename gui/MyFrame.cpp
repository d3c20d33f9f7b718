#include "MyFrame.h"

#include "emulator/BuiltInGenerator.h"
#include "FileDrop.h"
#include "files/Settings.h"
#include "Version.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include <algorithm>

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
    EVT_MENU(Menu_RemoteControl, MyFrame::OnRemoteControl)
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
    setWindowIcons();
    lastModel = GeneratorModel::fromDigits('2', '1', '0');

    // The editor above the output notebook, with a sash between them.
    split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH,
                                 "splitter");
    consoleTab = new wxNotebook(split, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    m_pTextCtrl = new ProgramEditor(split);
    m_pTextCtrl->onNotice = [this](const wxString &text) { SetStatusText(text, 0); };
    buildStatusBar();
    runs = std::make_unique<RunView>(*this, *consoleTab, *m_pTextCtrl, *(previewPlot = new PreviewPlot(consoleTab)),
                                     dIO, ui,
                                     RunView::Hooks{[this] { noteModel(); },
                                                    [this]() -> const Timeline * {
                                                        return previewTimeline && previewDone == previewRequest &&
                                                                       !previewTimer.IsRunning()
                                                                   ? previewTimeline.get()
                                                                   : nullptr;
                                                    }});
    running = runs->runningView();
    buildPreview();
    buildLayout(size);
    doc = std::make_unique<ProgramDocument>(
        *this, *m_pTextCtrl, draftsFolder(appPath.utf8_string(), folders.drafts), firstExampleFolder(),
        ProgramDocument::Hooks{[this] { return openSettings(); },
                               [this](bool now) {
                                   if (now)
                                       refreshPreview();
                                   else
                                       previewTimer.StartOnce(1);
                               }});
    batchMode = startFromSettings(args);
    // Moved to a screen of another scale: the least size and the preview follow.
    Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent &event) {
        keepMinimum();
        previewPlot->Refresh();
        event.Skip();
    });
    buildMenusAndTools(*this, doc->recentFiles());
    // The menus and the toolbar now take their share of the window: its
    // least size, given in the client's terms, is given again.
    minClientHeight = 0;
    keepMinimum();
    // A program file dropped anywhere on the window opens, as Open opens it.
    const auto dropped = [this](const wxString &path) {
        takeRequest({OneWindow::Request::Kind::open, wxFileName(path).GetAbsolutePath()});
    };
    SetDropTarget(new ProgramFileDrop(dropped));
    m_pTextCtrl->SetDropTarget(new EditorDrop(*m_pTextCtrl, dropped));
    consoleTab->SetDropTarget(new ProgramFileDrop(dropped));
    m_pTextCtrl->SetFocus();
    doc->updateTitle();
    refreshPreview();

    if (batchMode)
        myRun();
}

void MyFrame::buildStatusBar()
{
    // Messages, the run's gauge, the generator as last heard, and Remote
    // Control. The last two are as wide as their texts (see StatusFields.h).
    // A message longer than its field ends in an ellipsis, and shows whole
    // under the mouse.
    CreateStatusBar(4, wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_END | wxSTB_SHOW_TIPS, 0);
    // The messages, the gauge, the connection and Remote's clients.
    const int widths[] = {-4, -1, 0, 0};
    SetStatusWidths(4, widths);
}

void MyFrame::buildPreview()
{
    // The line shows selected; the plot keeps the keys that zoom and pan it.
    previewPlot->onLineClicked([this](unsigned int line) { m_pTextCtrl->selectLine(line); });
    consoleTab->AddPage(previewPlot, "Preview", true);
    consoleTab->SetSelection(0);
    planner = std::make_unique<PlanWorker>([this](std::uint64_t request, std::shared_ptr<const Timeline> t) {
        CallAfter([this, request, t] { onPreviewReady(request, t); });
    });
    previewTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { refreshPreview(); }, previewTimer.GetId());
    hintTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { previewPlot->setUpdating(previewDone != previewRequest); },
         hintTimer.GetId());
    m_pTextCtrl->Bind(wxEVT_STC_MODIFIED, &MyFrame::onTextChanged, this);
}

void MyFrame::buildLayout(const wxSize &size)
{
    split->SetSashGravity(0.5);
    split->SetMinimumPaneSize(40);
    split->SplitHorizontally(m_pTextCtrl, consoleTab);
    auto *frameSizer = new wxBoxSizer(wxVERTICAL);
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
    keepMinimum();
    SetSize(size);
}

bool MyFrame::startFromSettings(const wxArrayString &args)
{
    ProgramDocument &d = *doc;
    wxString openPath; // a program file named alone on the command line
    wxString missingPath; // one that is not there, to say so
    wxString shownPort;   // the settings' port, or the one the prompt chose
    bool runThis = false;
    {
        const std::unique_ptr<wxFileConfig> settings = openSettings();
        wxFileConfig &cfg = *settings;
        restoreGeometry(cfg);
        d.restore(cfg);

        const bool runOne = args.GetCount() == 3 && args[1] == "-r";
        // A draft of the last program kept from a session that ended without
        // saving is offered back first; a run of another file asks about it.
        bool keepDraft = false;
        if (runOne && d.offerStartDraft()) {
            const wxString restoredPath = d.curPath;
            if (!d.confirmDiscard()) {
                keepDraft = true;
                d.setTitleBase(restoredPath.IsEmpty() ? wxString(untitledTitle) : restoredPath + " - Zelt");
            }
        }
        if (runOne && !keepDraft) {
            d.curPath = args[2];
            d.curDir = wxString(".") + wxFileName::GetPathSeparator();
            if (wxFileName::Exists(d.curPath) && d.loadProgram(d.curPath)) {
                d.dropDiscardedDraft();
                d.setTitleBase(d.curPath + " - Zelt");
                runThis = true;
            } else {
                if (!wxFileName::Exists(d.curPath))
                    missingPath = d.curPath;
                d.curPath.clear();
            }
        }
        // "zelt FILE", as a desktop opens a program file: open it, without a run.
        const bool openOne = args.GetCount() == 2 && !args[1].StartsWith("-") && wxFileName::FileExists(args[1]);
        if (openOne) {
            d.curPath.clear();
        } else if (!runOne) {
            if (!d.curPath.IsEmpty()) {
                // A file that was refused was never loaded: it is no name
                // to save the editor's text to.
                if (wxFileName::Exists(d.curPath) && !d.loadProgram(d.curPath)) {
                    d.curPath.clear();
                    d.fileName.clear();
                } else {
                    d.setTitleBase(d.curPath + " - Zelt");
                }
            }
            d.offerStartDraft();
        }
        if (openOne)
            openPath = wxFileName(args[1]).GetAbsolutePath();
        else if (args.GetCount() == 2 && !args[1].StartsWith("-"))
            missingPath = args[1];

        cfg.Read("port", &shownPort);
        if (shownPort.length() <= 2) {
            const wxString chosen = selectPortPrompt(false);
            if (!chosen.IsEmpty()) {
                shownPort = chosen;
                cfg.Write("port", chosen);
                dIO.setPort(chosen.utf8_string().c_str());
            }
        } else {
            dIO.setPort(shownPort.utf8_string().c_str());
        }
    }

    // A name too short to be a port's, when the prompt was closed, is shown
    // as it stands and never opened.
    runs->showConnection(shownPort);

    // After the settings above are written back, so that they keep the file's keys.
    if (!openPath.IsEmpty())
        d.openFile(openPath);
    // A file asked for and not there is said, not passed over: the Open of it says why.
    if (!missingPath.IsEmpty())
        d.openFile(missingPath);
    return runThis;
}

MyFrame::~MyFrame()
{
    planner.reset(); // no more previews
    // Normally done by OnClose; this covers a window destroyed directly.
    runs.reset();
}

int MyFrame::outputHeight() const
{
    return consoleTab->GetBestSize().y;
}

int MyFrame::lowestSash() const
{
    const int lowest = split->GetClientSize().y - outputHeight() - split->GetSashSize();
    return std::max(lowest, FromDIP(minEditorHeight));
}

void MyFrame::keepMinimum()
{
    // Only when the need itself changes: each new minimum is a new hint to
    // the window manager, and some take a hint given while the window maps
    // for the size to give it.
    const int least = FromDIP(minEditorHeight) + outputHeight() + split->GetSashSize() + FromDIP(6);
    if (least == minClientHeight)
        return;
    minClientHeight = least;
    SetMinClientSize(wxSize(wxDefaultCoord, least));
}

void MyFrame::keepOutputInView()
{
    // The notebook's needs are known for sure only once it is shown: the
    // window's minimum follows them, and a window below it grows.
    keepMinimum();
    if (split->IsSplit() && split->GetSashPosition() > lowestSash())
        split->SetSashPosition(lowestSash());
}

// ---- The commands, each handed to the part it belongs to ----

void MyFrame::OnNew(wxCommandEvent &)
{
    doc->newProgram();
}

void MyFrame::OnOpen(wxCommandEvent &)
{
    doc->open();
}

void MyFrame::OnOpenExample(wxCommandEvent &)
{
    if (doc->examplePaths().IsEmpty()) {
        wxString where;
        for (const wxString &folder : exampleFolders())
            where += "\n" + folder;
        wxMessageBox("The example programs were not found. Zelt looked in:" + where, "Open Example",
                     wxOK | wxICON_INFORMATION, this);
        return;
    }
    doc->chooseExample();
}

void MyFrame::OnRecent(wxCommandEvent &event)
{
    doc->openRecent(static_cast<std::size_t>(event.GetId() - wxID_FILE1));
}

void MyFrame::OnSave(wxCommandEvent &)
{
    doc->save();
}

void MyFrame::OnSaveAs(wxCommandEvent &)
{
    doc->askSaveAs();
}

void MyFrame::OnRun(wxCommandEvent &)
{
    myRun();
}

void MyFrame::myRun()
{
    if (!running && remoteHasGenerator())
        return;
    runs->run();
}

void MyFrame::OnStop(wxCommandEvent &)
{
    if (running)
        runs->stop();
    else if (remote)
        remote->stopRun(); // the user has the last word over a client
}

void MyFrame::OnPause(wxCommandEvent &)
{
    runs->togglePause();
}

void MyFrame::OnHold(wxCommandEvent &)
{
    runs->toggleHold();
}

void MyFrame::OnSkip(wxCommandEvent &)
{
    runs->toggleSkip();
}

void MyFrame::OnCharHook(wxKeyEvent &event)
{
    // On GTK the Help menu's mnemonic takes Alt-H before the Hold accelerator
    // does; during a run the key belongs to Hold, as its menu item says.
    if (running && event.GetModifiers() == wxMOD_ALT && (event.GetKeyCode() == 'H' || event.GetKeyCode() == 'h')) {
        runs->toggleHold();
        return;
    }
    // Ctrl+PageUp and Ctrl+PageDown turn the output's pages from anywhere, as
    // in other tabbed programs (the editor would scroll sideways with them).
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEUP || key == WXK_PAGEDOWN)) {
        consoleTab->AdvanceSelection(key == WXK_PAGEDOWN);
        return;
    }
    event.Skip();
}

void MyFrame::OnEdit(wxCommandEvent &event)
{
    switch (event.GetId()) {
    case wxID_UNDO: m_pTextCtrl->Undo(); break;
    case wxID_REDO: m_pTextCtrl->Redo(); break;
    case wxID_CUT: m_pTextCtrl->Cut(); break;
    case wxID_COPY: m_pTextCtrl->Copy(); break;
    case wxID_PASTE: m_pTextCtrl->Paste(); break;
    case wxID_SELECTALL: m_pTextCtrl->SelectAll(); break;
    default: break;
    }
}

void MyFrame::OnFind(wxCommandEvent &)
{
    m_pTextCtrl->showFindDialog(false);
}

void MyFrame::OnReplace(wxCommandEvent &)
{
    m_pTextCtrl->showFindDialog(true);
}

void MyFrame::OnFindDialog(wxFindDialogEvent &event)
{
    m_pTextCtrl->onFindDialog(event);
}

void MyFrame::OnFindAgain(wxCommandEvent &event)
{
    m_pTextCtrl->findAgain(event.GetId() == Menu_FindNext);
}

void MyFrame::OnGoToLine(wxCommandEvent &)
{
    m_pTextCtrl->askGoToLine();
}

void MyFrame::OnLinearAxis(wxCommandEvent &event)
{
    previewPlot->setLinear(event.IsChecked());
}

void MyFrame::closeForSignal()
{
    // Nobody may be there to answer a question: the draft keeps the text.
    if (m_pTextCtrl->IsModified())
        doc->writeDraft();
    Close(true);
}

void MyFrame::OnQuit(wxCommandEvent &)
{
    Close(); // asks about unsaved text, as the close box does
}

bool MyFrame::confirmStopToQuit()
{
    if (sessionEnding || !(running || (remote && remote->runOn())))
        return true;
    // One stray key must not end a run of hours: No is the default.
    wxMessageDialog ask(this, "A program is playing. Stop it and quit?", "Zelt",
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    ask.SetYesNoLabels("&Stop and Quit", "&Keep Playing");
    return ask.ShowModal() == wxID_YES;
}

void MyFrame::OnClose(wxCloseEvent &event)
{
    if (event.CanVeto() && (!confirmStopToQuit() || !doc->confirmDiscard())) {
        event.Veto();
        return;
    }
    // Don't Save lets the changes go, and their draft with them.
    doc->dropDiscardedDraft();
    storeGeometry();
    doc->stopTimers();
    previewTimer.Stop();
    hintTimer.Stop();
    planner.reset();
    runs->stopAndWait(); // the generator rests
    remote.reset();      // and so it does after a client's run
    runs->stopReplugWatch();
    dIO.close();
    help.reset(); // its frame goes with it, before the window
    Destroy();
}

void MyFrame::OnHelp(wxCommandEvent &)
{
    showHelp(wxString());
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
        if (wxFrame *shown = help->GetFrame()) {
            // Escape and Ctrl+W close it, as they close other programs' help.
            shown->Unbind(wxEVT_CHAR_HOOK, &MyFrame::onHelpKey, this);
            shown->Bind(wxEVT_CHAR_HOOK, &MyFrame::onHelpKey, this);
            // Every chapter at once: the book is small.
            std::vector<wxWindow *> todo{shown};
            while (!todo.empty()) {
                wxWindow *w = todo.back();
                todo.pop_back();
                if (auto *tree = dynamic_cast<wxTreeCtrl *>(w))
                    tree->ExpandAll();
                for (wxWindow *child : w->GetChildren())
                    todo.push_back(child);
            }
        }
        return;
    }
    wxMessageBox("The help book help/zelt.hhp was not found.", "Help", wxOK | wxICON_INFORMATION, this);
}

void MyFrame::onHelpKey(wxKeyEvent &event)
{
    const bool close = event.GetKeyCode() == WXK_ESCAPE ||
                       (event.GetKeyCode() == 'W' && event.GetModifiers() == wxMOD_CONTROL);
    if (close && help && help->GetFrame() != nullptr)
        help->GetFrame()->Close();
    else
        event.Skip();
}

wxString MyFrame::aboutText()
{
    // During a run the link belongs to the engine: show what the run found.
    if (!running && !(remote && remote->runOn())) {
        if (!dIO.readID())
            dIO.readID();
        runs->showConnection(connectionText(dIO));
        if (remote)
            dIO.close(); // free for the client's next run
    }
    const wxString model = running ? runs->model() : wxString(dIO.devName);
    return wxString::Format("Zelt %s  %s\n", ZELT_VERSION, model) + "Made by the Zelt project, 2026.\n" +
           "The help book (Help, Help...) describes the program and its language.";
}

void MyFrame::OnAbout(wxCommandEvent &)
{
    wxMessageBox(aboutText(), "About Zelt", wxOK | wxICON_INFORMATION, this);
}
