// The main window's files: New, Open, Save, the examples, the recent files,
// drafts of unsaved text, the exports, the editing commands and the preview.

#include "MyFrame.h"

#include "files/Drafts.h"
#include "files/ProgramFile.h"
#include "files/Settings.h"
#include "platform/Files.h"
#include "Printable.h"
#include "run/Timeline.h"

#include <wx/choicdlg.h>
#include <wx/dir.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sstream.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>

#include <cstring>

namespace {

const char programWildcard[] = "Program Files(*.frq)|*.frq|Text Files(*.txt)|*.txt|All files(*.*)|*.*";

/// The program's name in questions: its file name, or "Untitled".
wxString programName(const wxString &path)
{
    return path.IsEmpty() ? wxString("Untitled") : wxFileName(path).GetFullName();
}

} // namespace

std::unique_ptr<wxFileConfig> MyFrame::openSettings()
{
    const wxString path = settingsPath();
    std::string text, why;
    if (readSettingsText(path.utf8_string(), text, why)) {
        auto cfg = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString,
                                                  wxCONFIG_USE_LOCAL_FILE);
        // Values read back as they were written, a "$" in a path included,
        // and as zelt-run reads them.
        cfg->SetExpandEnvVars(false);
        return cfg;
    }
    // Neither read nor written: a FIFO there would hold the window for ever,
    // and a huge file would fill its memory.
    if (!settingsRefused) {
        settingsRefused = true;
        SetStatusText("config error: " + wxString::FromUTF8(printable(why)), 0);
    }
    wxStringInputStream none(wxEmptyString);
    return std::make_unique<wxFileConfig>(none);
}

void MyFrame::storeFileKeys(bool reportDir)
{
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    cfg.Write("filename", fileName);
    if (!cfg.Write("dir", curDir) && reportDir)
        SetStatusText("config error", 0);
    cfg.Write("path", curPath);
}

void MyFrame::nameProgram(const wxString &path)
{
    const wxFileName name(path);
    fileName = name.GetFullName();
    curDir = name.GetPath();
    curPath = path;
}

void MyFrame::setTitleBase(const wxString &base)
{
    titleBase = base;
    updateTitle();
}

void MyFrame::updateTitle()
{
    // A changed program shows "*" before its title.
    SetTitle(m_pTextCtrl != nullptr && m_pTextCtrl->IsModified() ? "*" + titleBase : titleBase);
}

// ---- Unsaved text ----

bool MyFrame::confirmDiscard()
{
    discardedDraft.reset();
    if (!m_pTextCtrl->IsModified())
        return true;
    wxMessageDialog ask(this,
                        wxString::Format("The program \"%s\" has changes that are not saved.\n"
                                         "Save them first?",
                                         programName(curPath)),
                        "Unsaved Changes", wxYES_NO | wxCANCEL | wxICON_WARNING);
    ask.SetYesNoCancelLabels("&Save", "Do&n't Save", "&Cancel");
    switch (ask.ShowModal()) {
    case wxID_YES:
        if (curPath.IsEmpty()) {
            if (!askSaveAs())
                return false;
        } else {
            writeProgram(curPath);
        }
        // Only a text that has reached its file may go.
        return !m_pTextCtrl->IsModified();
    case wxID_NO:
        // Removed once the other program has come: a cancelled or refused
        // Open leaves the changed text, and its draft with it.
        discardedDraft = curPath;
        return true;
    default:
        return false;
    }
}

void MyFrame::dropDiscardedDraft()
{
    if (discardedDraft)
        drafts().remove(discardedDraft->utf8_string());
    discardedDraft.reset();
}

bool MyFrame::offerDraft(const wxString &path)
{
    const Drafts store = drafts();
    std::string text;
    // Read as Open reads a file: a draft that is no regular file, or too
    // large, is not offered (and not removed).
    if (!store.newerThanFile(path.utf8_string()) || !store.read(path.utf8_string(), text))
        return false;
    wxMessageDialog ask(this,
                        wxString::Format("Zelt ended without saving the changes to \"%s\".\n"
                                         "Restore them from the draft it kept?",
                                         programName(path)),
                        "Restore Draft", wxYES_NO | wxICON_QUESTION);
    ask.SetYesNoLabels("&Restore", "&Discard");
    if (ask.ShowModal() != wxID_YES) {
        store.remove(path.utf8_string());
        return false;
    }
    // An edit of the text on file, so that Undo goes back to it; the
    // program without a file has no text on file.
    m_pTextCtrl->SetReadOnly(false);
    if (path.IsEmpty() && !curPath.IsEmpty())
        m_pTextCtrl->load(wxString());
    m_pTextCtrl->SetText(ProgramEditor::decode(text));
    if (path.IsEmpty()) {
        fileName.clear();
        curPath.clear();
        setTitleBase(untitledTitle);
    } else {
        nameProgram(path);
    }
    updateTitle();
    return true;
}

bool MyFrame::offerStartDraft()
{
    // The newest draft first: a program typed after File, New is newer than
    // the last file, which would open otherwise.
    if (drafts().unnamedIsNewest(curPath.utf8_string()) && offerDraft(wxString()))
        return true;
    return !curPath.IsEmpty() && offerDraft(curPath);
}

void MyFrame::writeDraft()
{
    draftTimer.Stop();
    if (!m_pTextCtrl->IsModified()) {
        drafts().remove(curPath.utf8_string());
        return;
    }
    std::string error;
    bool refused = false;
    if (drafts().write(curPath.utf8_string(), m_pTextCtrl->utf8Text(), &error, &refused))
        return;
    if (!refused)
        SetStatusText(wxString::Format("The draft could not be kept: %s", wxString::FromUTF8(error)), 0);
    else if (!draftsRefused) // once: it stays so until the user mends the folder
        SetStatusText(wxString::Format("No drafts are kept: %s", wxString::FromUTF8(printable(error))), 0);
    draftsRefused = draftsRefused || refused;
}

void MyFrame::onTextChanged(wxStyledTextEvent &event)
{
    event.Skip();
    if ((event.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT)) == 0)
        return;
    // The last run's steps belong to the text as it ran.
    if (previewPlot->showsPlayed())
        previewPlot->setPlayed({});
    // A few seconds after typing stops: the draft; sooner: the preview.
    draftTimer.StartOnce(2000);
    previewTimer.StartOnce(300);
}

// ---- New, Open, Save ----

void MyFrame::OnNew(wxCommandEvent &)
{
    if (!confirmDiscard())
        return;
    m_pTextCtrl->load(wxString());
    dropDiscardedDraft();
    fileName.clear();
    curPath.clear();
    setTitleBase(untitledTitle);
    refreshPreview();
}

void MyFrame::OnOpen(wxCommandEvent &)
{
    if (!confirmDiscard())
        return;
    wxFileDialog dlg(this, "Open a program file", curDir, wxEmptyString, programWildcard, wxFD_OPEN);
    if (dlg.ShowModal() == wxID_OK)
        openFile(dlg.GetPath());
    discardedDraft.reset(); // nothing came: the changed text stays, and so does its draft
}

wxArrayString MyFrame::examplePaths() const
{
    wxArrayString found;
    const wxString dir = dataPath("zelt/examples");
    if (!dir.IsEmpty())
        wxDir::GetAllFiles(dir, &found, "*.frq", wxDIR_FILES);
    found.Sort();
    return found;
}

void MyFrame::OnOpenExample(wxCommandEvent &)
{
    const wxArrayString paths = examplePaths();
    if (paths.IsEmpty()) {
        wxMessageBox("The example programs were not found.", "Open Example", wxOK | wxICON_INFORMATION, this);
        return;
    }
    if (!confirmDiscard())
        return;
    wxArrayString names;
    for (const wxString &path : paths)
        names.Add(wxFileName(path).GetFullName());
    wxSingleChoiceDialog dlg(this, "Choose an example program to open.", "Open Example", names);
    // Every example in view at once, with no scroll bar to find the rest behind.
    wxListBox *list = nullptr;
    for (wxWindow *child : dlg.GetChildren())
        if (auto *l = dynamic_cast<wxListBox *>(child))
            list = l;
    if (list != nullptr) {
        const int rowHeight = list->GetCharHeight() + list->FromDIP(8);
        list->SetMinSize(wxSize(list->GetBestSize().x, rowHeight * static_cast<int>(names.size()) + list->FromDIP(8)));
        dlg.Fit();
    }
    if (dlg.ShowModal() == wxID_OK)
        openExample(paths[dlg.GetSelection()]);
}

void MyFrame::openExample(const wxString &path)
{
    // An example opens as a new, unnamed program: Save then asks where to
    // keep the user's copy, instead of writing into the installed examples.
    if (!loadProgram(path))
        return;
    dropDiscardedDraft();
    fileName.clear();
    curPath.clear();
    setTitleBase(wxFileName(path).GetFullName() + " (example) - Zelt");
    m_pTextCtrl->SetFocus();
}

void MyFrame::OnRecent(wxCommandEvent &event)
{
    const size_t which = static_cast<size_t>(event.GetId() - wxID_FILE1);
    if (which >= history.GetCount())
        return;
    const wxString path = history.GetHistoryFile(which);
    if (!wxFileName::Exists(path)) {
        wxMessageBox(wxString::Format("%s is no longer there.", path), "Open a program file",
                     wxOK | wxICON_INFORMATION, this);
        history.RemoveFileFromHistory(which);
        storeRecent();
        return;
    }
    // A file that is there but cannot be opened says why, as Open does, and
    // stays in the list.
    if (confirmDiscard())
        openFile(path);
    discardedDraft.reset();
}

bool MyFrame::loadProgram(const wxString &path)
{
    std::string text, error;
    if (!readProgramFile(path.utf8_string(), text, error)) {
        wxMessageBox(wxString::FromUTF8(error), "Open a program file", wxOK | wxICON_ERROR, this);
        return false;
    }
    m_pTextCtrl->loadBytes(text);
    updateTitle();
    // Soon, not now: a start-up that loads and then asks for the preview
    // itself works it out once.
    previewTimer.StartOnce(1);
    return true;
}

void MyFrame::openFile(const wxString &path)
{
    // A file that cannot be taken changes nothing: not the text, the title or the settings.
    if (!loadProgram(path))
        return;
    dropDiscardedDraft();
    nameProgram(path);
    storeFileKeys(false);
    setTitleBase(curPath + " - Zelt");
    rememberFile(curPath);
    offerDraft(curPath);
    m_pTextCtrl->SetFocus();
}

void MyFrame::OnSave(wxCommandEvent &event)
{
    if (curPath.IsEmpty()) {
        OnSaveAs(event);
        return;
    }
    writeProgram(curPath);
}

void MyFrame::OnSaveAs(wxCommandEvent &)
{
    askSaveAs();
}

bool MyFrame::askSaveAs()
{
    wxFileDialog dlg(this, "Save program file", curDir, suggestedName("frq"), programWildcard,
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    const wxString path = withExtension(dlg, "frq");
    if (path.IsEmpty())
        return false;
    saveFileAs(path);
    return true;
}

wxString MyFrame::suggestedName(const wxString &ext) const
{
    const wxString name = curPath.IsEmpty() ? wxString("Untitled") : wxFileName(curPath).GetName();
    return name + "." + ext;
}

wxString MyFrame::withExtension(const wxFileDialog &dlg, const wxString &ext)
{
    return withExtension(dlg.GetPath(), dlg.GetFilterIndex(), ext, dlg.GetMessage());
}

wxString MyFrame::withExtension(wxString path, int filterIndex, const wxString &ext, const wxString &caption)
{
    // A name typed without an extension under the first filter (the one
    // for `ext`) gets it, as other programs' save dialogs do; a name ending
    // in a dot asks for none.
    if (path.IsEmpty() || filterIndex != 0 || wxFileName(path).HasExt() || path.EndsWith("."))
        return path;
    path += "." + ext;
    // The dialog asked before replacing the name as typed, not this one.
    if (wxFileExists(path) &&
        wxMessageBox(wxString::Format("%s already exists.\nDo you want to replace it?", path), caption,
                     wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
        return wxString();
    return path;
}
bool MyFrame::writeProgram(const wxString &path)
{
    // A file the user may not write is replaced only when asked; it stays read-only.
    if (!platform::mayWrite(path.utf8_string()) &&
        wxMessageBox(wxString::Format("%s is read-only.\nDo you want to replace it anyway?", path),
                     "Save program file", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
        return false;
    // Text that Zelt would refuse to open is never saved.
    m_pTextCtrl->removeNuls(0, m_pTextCtrl->GetLength());
    // Written beside the old file and renamed over it, so a full disk or a
    // failed write never leaves a truncated program behind.
    std::string why;
    const bool written = platform::writeFileAtomically(path.utf8_string(), m_pTextCtrl->utf8Text(), why);
    if (written) {
        m_pTextCtrl->DiscardEdits();
        drafts().remove(curPath.utf8_string());
        drafts().remove(path.utf8_string());
        updateTitle();
    } else {
        wxMessageBox(wxString::Format("Could not save %s:\n%s", path, wxString::FromUTF8(why)), "Save program file",
                     wxOK | wxICON_ERROR, this);
    }
    return written;
}

void MyFrame::saveFileAs(const wxString &path)
{
    // A file that was not written is no name for the program.
    if (!writeProgram(path))
        return;
    // Save As stores the three keys even onto the file already open: a start
    // with -r never stored them.
    nameProgram(path);
    storeFileKeys(true);
    setTitleBase(curPath + " - Zelt");
    rememberFile(curPath);
}

// ---- Recent files ----

void MyFrame::rememberFile(const wxString &path)
{
    history.AddFileToHistory(path);
    storeRecent();
}

void MyFrame::storeRecent()
{
    // A group of their own: the keys of the settings' root keep their meaning.
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    cfg.DeleteGroup("/Recent");
    cfg.SetPath("/Recent");
    history.Save(cfg);
}

// ---- Window geometry ----

void MyFrame::storeGeometry()
{
    if (IsIconized() || IsMaximized())
        return;
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    const wxRect r = GetRect();
    cfg.Write("window_x", r.x);
    cfg.Write("window_y", r.y);
    cfg.Write("window_width", r.width);
    cfg.Write("window_height", r.height);
    cfg.Write("sash", split->GetSashPosition());
}

void MyFrame::restoreGeometry(const wxConfigBase &cfg)
{
    long x, y, w, h, sash;
    if (cfg.Read("window_x", &x) && cfg.Read("window_y", &y) && cfg.Read("window_width", &w) &&
        cfg.Read("window_height", &h) && w >= 200 && h >= 150 && w <= 100000 && h <= 100000) {
        // Only where a screen still shows it.
        const wxRect r(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
        if (wxDisplay::GetFromPoint(wxPoint(r.x + r.width / 2, r.y + 10)) != wxNOT_FOUND)
            SetSize(r);
        else
            SetSize(r.GetSize());
    }
    // Once the window has its size: the splitter shares out its height first.
    if (cfg.Read("sash", &sash) && sash > 0 && sash < 100000)
        CallAfter([this, sash] {
            split->SetSashPosition(static_cast<int>(sash));
            keepOutputInView();
        });
}

// ---- Exports ----

void MyFrame::OnSaveRunLog(wxCommandEvent &)
{
    bool any;
    {
        std::lock_guard<std::mutex> lock(runLogMu);
        any = !runPlayed.empty();
    }
    if (!any) {
        wxMessageBox("No program has run yet: there are no steps to save.", "Save Run Log", wxOK | wxICON_INFORMATION,
                     this);
        return;
    }
    wxFileDialog dlg(this, "Save the steps of the last run", curDir, suggestedName("csv"),
                     "CSV files(*.csv)|*.csv|All files(*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = withExtension(dlg, "csv");
    if (!path.IsEmpty())
        saveRunLog(path);
}

bool MyFrame::saveRunLog(const wxString &path)
{
    std::vector<PlayedStep> steps;
    std::vector<std::int64_t> sentMs;
    bool cut;
    {
        // A run still playing gives the steps so far; the engine's thread
        // waits only for the copy.
        std::lock_guard<std::mutex> lock(runLogMu);
        steps = runPlayed;
        sentMs = runSentMs;
        cut = runLogCut;
    }
    // Each step at the time it went out, as the runner's log has it.
    std::string csv = std::string(timelineCsvHeader) + "\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].timeMs = sentMs[i];
        csv += timelineCsvRow(steps[i]);
    }
    std::string why;
    if (!platform::writeFileAtomically(path.utf8_string(), csv, why)) {
        wxMessageBox(wxString::Format("Could not write %s:\n%s", path, wxString::FromUTF8(why)), "Save Run Log",
                     wxOK | wxICON_ERROR, this);
        return false;
    }
    if (cut)
        SetStatusText(wxString::Format("Only the first %zu steps of the run were kept", maxRunLogSteps), 0);
    return true;
}

void MyFrame::OnExportPalm(wxCommandEvent &)
{
    wxFileDialog dlg(this, "Enter Palm file name (31 char max)", curDir, suggestedName("pdb"),
                     "Palm databases(*.pdb)|*.pdb|All files(*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = withExtension(dlg, "pdb");
    if (path.IsEmpty())
        return;
    std::string why;
    if (!fIO.writePDB(path.utf8_string(), wxFileName(path).GetFullName().utf8_string(), m_pTextCtrl->utf8Text(), &why))
        wxMessageBox(wxString::Format("Could not write %s:\n%s", path, wxString::FromUTF8(why)),
                     "Export to Palm format", wxOK | wxICON_ERROR, this);
}

void MyFrame::OnExportPreview(wxCommandEvent &event)
{
    const bool svg = event.GetId() == Menu_ExportSvg;
    const wxString ext = svg ? "svg" : "png";
    wxFileDialog dlg(this, svg ? "Export the preview as SVG" : "Export the preview as PNG", curDir, suggestedName(ext),
                     svg ? "SVG drawings(*.svg)|*.svg" : "PNG pictures(*.png)|*.png", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = withExtension(dlg, ext);
    if (!path.IsEmpty())
        exportPreview(path, svg);
}

bool MyFrame::exportPreview(const wxString &path, bool svg)
{
    wxString error;
    const bool ok = svg ? previewPlot->exportSvg(path, &error) : previewPlot->exportPng(path, &error);
    if (!ok)
        wxMessageBox(error, "Export the preview", wxOK | wxICON_ERROR, this);
    return ok;
}

// ---- Editing ----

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
    showFindDialog(false);
}

void MyFrame::OnReplace(wxCommandEvent &)
{
    showFindDialog(true);
}

void MyFrame::showFindDialog(bool replace)
{
    const bool isReplace = findDialog != nullptr && (findDialog->GetWindowStyle() & wxFR_REPLACEDIALOG) != 0;
    if (findDialog != nullptr && isReplace != replace) {
        findDialog->Destroy();
        findDialog = nullptr;
    }
    // The selection, when it is a piece of one line, is what to look for.
    const wxString selected = m_pTextCtrl->GetSelectedText();
    if (!selected.IsEmpty() && !selected.Contains("\n"))
        findData.SetFindString(selected);
    if (findDialog == nullptr)
        findDialog = new wxFindReplaceDialog(this, &findData, replace ? "Replace" : "Find",
                                             replace ? wxFR_REPLACEDIALOG : 0);
    findDialog->Show();
    findDialog->Raise();
}

void MyFrame::OnFindAgain(wxCommandEvent &event)
{
    if (findData.GetFindString().IsEmpty()) {
        showFindDialog(false);
        return;
    }
    findText(findData.GetFindString(), findData.GetFlags(), event.GetId() == Menu_FindNext);
}

namespace {

// The find dialog's flags as the editor's search takes them.
int searchFlagsOf(int findFlags)
{
    return ((findFlags & wxFR_MATCHCASE) != 0 ? wxSTC_FIND_MATCHCASE : 0) |
           ((findFlags & wxFR_WHOLEWORD) != 0 ? wxSTC_FIND_WHOLEWORD : 0);
}

} // namespace

bool MyFrame::findText(const wxString &what, int flags, bool down)
{
    const int searchFlags = searchFlagsOf(flags);
    // From the selection on, then once around the program.
    const int from = down ? m_pTextCtrl->GetSelectionEnd() : m_pTextCtrl->GetSelectionStart();
    int at = m_pTextCtrl->FindText(from, down ? m_pTextCtrl->GetLength() : 0, what, searchFlags);
    if (at < 0)
        at = m_pTextCtrl->FindText(down ? 0 : m_pTextCtrl->GetLength(), from, what, searchFlags);
    if (at < 0) {
        SetStatusText(wxString::Format("\"%s\" was not found", what), 0);
        return false;
    }
    const int length = static_cast<int>(strlen(what.utf8_str()));
    m_pTextCtrl->SetSelection(at, at + length);
    m_pTextCtrl->EnsureCaretVisible();
    SetStatusText(wxString(), 0);
    return true;
}

void MyFrame::OnFindDialog(wxFindDialogEvent &event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_FIND_CLOSE) {
        findDialog->Destroy();
        findDialog = nullptr;
        return;
    }
    const int flags = event.GetFlags();
    const wxString what = event.GetFindString();
    if (what.IsEmpty())
        return;
    const bool matchCase = (flags & wxFR_MATCHCASE) != 0;
    if (type == wxEVT_FIND_REPLACE_ALL) {
        if (!m_pTextCtrl->IsEditable())
            return; // a run holds the text
        // One undo step for the lot; each search starts after the last
        // replacement, so a replacement that holds the text is not found again.
        m_pTextCtrl->BeginUndoAction();
        int count = 0;
        int from = 0;
        const int searchFlags = searchFlagsOf(flags);
        for (;;) {
            const int at = m_pTextCtrl->FindText(from, m_pTextCtrl->GetLength(), what, searchFlags);
            if (at < 0)
                break;
            m_pTextCtrl->SetTargetStart(at);
            m_pTextCtrl->SetTargetEnd(at + static_cast<int>(strlen(what.utf8_str())));
            from = at + m_pTextCtrl->ReplaceTarget(event.GetReplaceString());
            ++count;
        }
        m_pTextCtrl->EndUndoAction();
        SetStatusText(count == 0 ? wxString::Format("\"%s\" was not found", what)
                                 : wxString::Format("%d replaced", count),
                      0);
        return;
    }
    if (type == wxEVT_FIND_REPLACE) {
        // The place found last is replaced, then the next one is found.
        const wxString selected = m_pTextCtrl->GetSelectedText();
        if (m_pTextCtrl->IsEditable() && (matchCase ? selected == what : selected.IsSameAs(what, false)))
            m_pTextCtrl->ReplaceSelection(event.GetReplaceString());
        findText(what, flags, true);
        return;
    }
    findText(what, flags, (flags & wxFR_DOWN) != 0);
}

void MyFrame::OnGoToLine(wxCommandEvent &)
{
    const int lines = m_pTextCtrl->GetLineCount();
    wxTextEntryDialog dlg(this, wxString::Format("Line number (1 to %d):", lines), "Go to Line",
                          wxString::Format("%d", m_pTextCtrl->GetCurrentLine() + 1));
    if (dlg.ShowModal() != wxID_OK)
        return;
    long line = 0;
    const wxString typed = dlg.GetValue().Trim().Trim(false);
    if (!typed.ToLong(&line) || line < 1 || line > lines) {
        SetStatusText(wxString::Format("There is no line %s: the program has %d", typed, lines), 0);
        return;
    }
    goToLine(static_cast<unsigned int>(line));
}

void MyFrame::goToLine(unsigned int line)
{
    if (line == 0)
        return;
    m_pTextCtrl->selectLine(line);
    m_pTextCtrl->SetFocus();
}

// ---- Preview ----

void MyFrame::refreshPreview()
{
    previewTimer.Stop();
    if (!planner)
        return;
    previewRequest = planner->request(m_pTextCtrl->utf8Text(), lastModel);
}

void MyFrame::onPreviewReady(std::uint64_t request, std::shared_ptr<const Timeline> timeline)
{
    // Only the newest text's timeline counts.
    if (request != previewRequest)
        return;
    previewDone = request;
    previewTimeline = timeline;
    // The first error, marked in the editor as soon as it is found.
    m_pTextCtrl->markTypingError(timeline->passed ? 0 : timeline->errorLine,
                                 wxString::FromUTF8(timeline->error.c_str()));
    // Lines whose steps the line cannot carry in their dwell: warnings, not errors.
    std::vector<std::pair<unsigned int, wxString>> warnings;
    for (const SlowLine &s : timeline->slowLines)
        warnings.emplace_back(s.line, wxString::FromUTF8(slowLineText(s)));
    m_pTextCtrl->markTypingWarnings(warnings);
    if (!timeline->passed) {
        previewPlot->setMessage(wxString::FromUTF8(timeline->error.c_str()));
        return;
    }
    wxString note = wxString::FromUTF8(cutReason(*timeline).c_str());
    if (!timeline->slowLines.empty()) {
        if (!note.IsEmpty())
            note += "; ";
        const std::int64_t extraMs = timeline->lineMs - timeline->endMs;
        note += wxString::Format("on the line at 19200 baud the run takes %s longer than its dwells (%zu %s)",
                                 extraMs < 1000 ? wxString::Format("%lld ms", static_cast<long long>(extraMs))
                                                : wxString::Format("%.1f s", extraMs / 1000.0),
                                 timeline->slowLines.size(), timeline->slowLines.size() == 1 ? "line" : "lines");
    }
    previewPlot->setTimeline(timeline, note);
}
