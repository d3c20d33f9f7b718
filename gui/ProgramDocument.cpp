#include "ProgramDocument.h"

#include "files/Drafts.h"
#include "files/ProgramFile.h"
#include "platform/Files.h"
#include "Printable.h"

#include <wx/dir.h>
#include <wx/choicdlg.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include <sstream>
#include <string>

namespace {

const char programWildcard[] = "Program Files(*.frq)|*.frq|Text Files(*.txt)|*.txt|All files(*.*)|*.*";

/// The program's name in questions: its file name, or "Untitled".
wxString programName(const wxString &path)
{
    return path.IsEmpty() ? wxString("Untitled") : wxFileName(path).GetFullName();
}

} // namespace

ProgramDocument::ProgramDocument(wxFrame &frame, ProgramEditor &editor, std::string draftsDir, wxString examplesDir,
                                 Hooks hooks)
    : frame(frame), editor(editor), draftsDir(std::move(draftsDir)), examplesDir(std::move(examplesDir)),
      hooks(std::move(hooks))
{
    draftTimer.SetOwner(&frame);
    frame.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { writeDraft(); }, draftTimer.GetId());
    editor.Bind(wxEVT_STC_MODIFIED, &ProgramDocument::onTextChanged, this);
    editor.Bind(wxEVT_STC_SAVEPOINTLEFT, &ProgramDocument::onSavePoint, this);
    editor.Bind(wxEVT_STC_SAVEPOINTREACHED, &ProgramDocument::onSavePoint, this);
}

ProgramDocument::~ProgramDocument()
{
    // The editor outlives the document by a little, as the window goes.
    editor.Unbind(wxEVT_STC_MODIFIED, &ProgramDocument::onTextChanged, this);
    editor.Unbind(wxEVT_STC_SAVEPOINTLEFT, &ProgramDocument::onSavePoint, this);
    editor.Unbind(wxEVT_STC_SAVEPOINTREACHED, &ProgramDocument::onSavePoint, this);
}

void ProgramDocument::onSavePoint(wxStyledTextEvent &)
{
    updateTitle();
}

void ProgramDocument::restore(wxConfigBase &cfg)
{
    cfg.Read("filename", &fileName);
    cfg.Read("dir", &curDir);
    cfg.Read("path", &curPath);
    cfg.SetPath("/Recent");
    history.Load(cfg);
    cfg.SetPath("/");
}

void ProgramDocument::storeFileKeys(bool reportDir)
{
    const std::unique_ptr<wxFileConfig> settings = hooks.settings();
    wxFileConfig &cfg = *settings;
    cfg.Write("filename", fileName);
    if (!cfg.Write("dir", curDir) && reportDir)
        frame.SetStatusText("config error", 0);
    cfg.Write("path", curPath);
}

wxString ProgramDocument::exportFolder() const
{
    return curPath.IsEmpty() ? curDir : wxFileName(curPath).GetPath();
}

void ProgramDocument::nameProgram(const wxString &path)
{
    const wxFileName name(path);
    fileName = name.GetFullName();
    curDir = name.GetPath();
    curPath = path;
}

void ProgramDocument::setTitleBase(const wxString &base)
{
    titleBase = base;
    if (!exampleName.IsEmpty()) // another program
        rememberExample(wxString());
    updateTitle();
}

void ProgramDocument::rememberExample(const wxString &name)
{
    exampleName = name;
    // For the restore question: the unnamed program's draft is this example's.
    const std::unique_ptr<wxFileConfig> settings = hooks.settings ? hooks.settings() : nullptr;
    if (settings)
        settings->Write(exampleKey, name);
}

void ProgramDocument::updateTitle()
{
    // A changed program shows "*" before its title.
    frame.SetTitle(editor.IsModified() ? "*" + titleBase : titleBase);
}

// ---- Unsaved text ----

bool ProgramDocument::confirmDiscard()
{
    discardedDraft.reset();
    if (!editor.IsModified())
        return true;
    wxMessageDialog ask(&frame,
                        wxString::Format("The program \"%s\" has changes that are not saved.\n"
                                         "Save them first?",
                                         curPath.IsEmpty() && !exampleName.IsEmpty() ? exampleName
                                                                                    : programName(curPath)),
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
        return !editor.IsModified();
    case wxID_NO:
        // Removed once the other program has come: a cancelled or refused
        // Open leaves the changed text, and its draft with it.
        discardedDraft = curPath;
        return true;
    default:
        return false;
    }
}

void ProgramDocument::dropDiscardedDraft()
{
    if (discardedDraft)
        Drafts(draftsDir).remove(discardedDraft->utf8_string());
    discardedDraft.reset();
}

bool ProgramDocument::offerDraft(const wxString &path)
{
    const Drafts store = Drafts(draftsDir);
    std::string text;
    // Read as Open reads a file: a draft that is no regular file, or too
    // large, is not offered (and not removed).
    if (!store.newerThanFile(path.utf8_string()) || !store.read(path.utf8_string(), text))
        return false;
    // An unnamed program that came from an example is called by its name.
    wxString example;
    if (path.IsEmpty()) {
        const std::unique_ptr<wxFileConfig> settings = hooks.settings ? hooks.settings() : nullptr;
        if (settings)
            settings->Read(exampleKey, &example);
    }
    wxMessageDialog ask(&frame,
                        wxString::Format("Zelt ended without saving the changes to \"%s\".\n"
                                         "Restore them from the draft it kept?",
                                         example.IsEmpty() ? programName(path) : example),
                        "Restore Draft", wxYES_NO | wxICON_QUESTION);
    ask.SetYesNoLabels("&Restore", "&Discard");
    if (ask.ShowModal() != wxID_YES) {
        store.remove(path.utf8_string());
        return false;
    }
    // An edit of the text on file, so that Undo goes back to it; the
    // program without a file has no text on file.
    editor.SetReadOnly(false);
    if (path.IsEmpty() && !curPath.IsEmpty())
        editor.load(wxString());
    editor.SetText(ProgramEditor::decode(text));
    if (path.IsEmpty()) {
        fileName.clear();
        curPath.clear();
        setTitleBase(example.IsEmpty() ? wxString(untitledTitle) : example + " (example) - Zelt");
        if (!example.IsEmpty())
            rememberExample(example);
    } else {
        nameProgram(path);
    }
    updateTitle();
    return true;
}

bool ProgramDocument::offerStartDraft()
{
    // The newest draft first: a program typed after File, New is newer than
    // the last file, which would open otherwise.
    if (Drafts(draftsDir).unnamedIsNewest(curPath.utf8_string()) && offerDraft(wxString()))
        return true;
    return !curPath.IsEmpty() && offerDraft(curPath);
}

void ProgramDocument::writeDraft()
{
    draftTimer.Stop();
    if (!editor.IsModified()) {
        Drafts(draftsDir).remove(curPath.utf8_string());
        return;
    }
    std::string error;
    bool refused = false;
    if (Drafts(draftsDir).write(curPath.utf8_string(), editor.utf8Text(), &error, &refused))
        return;
    if (!refused)
        frame.SetStatusText(wxString::Format("The draft could not be kept: %s", wxString::FromUTF8(error)), 0);
    else if (!draftsRefused) // once: it stays so until the user mends the folder
        frame.SetStatusText(wxString::Format("No drafts are kept: %s", wxString::FromUTF8(printable(error))), 0);
    draftsRefused = draftsRefused || refused;
}

void ProgramDocument::onTextChanged(wxStyledTextEvent &event)
{
    event.Skip();
    // A few seconds after typing stops.
    if ((event.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT)) != 0)
        draftTimer.StartOnce(2000);
}

// ---- New, Open, Save ----

void ProgramDocument::newProgram()
{
    if (!confirmDiscard())
        return;
    editor.load(wxString());
    dropDiscardedDraft();
    fileName.clear();
    curPath.clear();
    setTitleBase(untitledTitle);
    if (hooks.textReplaced)
        hooks.textReplaced(true);
}

void ProgramDocument::open()
{
    if (!confirmDiscard())
        return;
    wxFileDialog dlg(&frame, "Open a program file", curDir, wxEmptyString, programWildcard, wxFD_OPEN);
    if (dlg.ShowModal() == wxID_OK)
        openFile(dlg.GetPath());
    discardedDraft.reset(); // nothing came: the changed text stays, and so does its draft
}

wxArrayString ProgramDocument::examplePaths() const
{
    wxArrayString found;
    if (!examplesDir.IsEmpty())
        wxDir::GetAllFiles(examplesDir, &found, "*.frq", wxDIR_FILES);
    found.Sort();
    return found;
}

wxString ProgramDocument::exampleSummary(const wxString &path)
{
    // The first sentence of the comment the example opens with, kept short.
    wxFFile file(path, "rb");
    char head[2048];
    const std::size_t got = file.IsOpened() ? file.Read(head, sizeof head) : 0;
    std::istringstream in(std::string(head, got));
    std::string line, said;
    while (std::getline(in, line) && !line.empty() && line[0] == '#') {
        const std::size_t from = line.find_first_not_of("# \t");
        if (from != std::string::npos)
            said += (said.empty() ? "" : " ") + line.substr(from, line.find_last_not_of(" \t\r") + 1 - from);
    }
    const std::size_t stop = said.find(". ");
    if (stop != std::string::npos)
        said.erase(stop + 1);
    wxString what = wxString::FromUTF8(said);
    constexpr std::size_t most = 70;
    if (what.length() > most) {
        what.Truncate(most);
        what = what.BeforeLast(' ') + wxString::FromUTF8("\u2026");
    }
    return what;
}

void ProgramDocument::chooseExample()
{
    const wxArrayString paths = examplePaths();
    if (paths.IsEmpty()) {
        wxMessageBox("The example programs were not found.", "Open Example", wxOK | wxICON_INFORMATION, &frame);
        return;
    }
    if (!confirmDiscard())
        return;
    wxArrayString names;
    for (const wxString &path : paths) {
        const wxString what = exampleSummary(path);
        names.Add(wxFileName(path).GetFullName() + (what.IsEmpty() ? wxString() : " - " + what));
    }
    wxSingleChoiceDialog dlg(&frame, "Choose an example program to open.", "Open Example", names);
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

void ProgramDocument::openExample(const wxString &path)
{
    // An example opens as a new, unnamed program: Save then asks where to
    // keep the user's copy, instead of writing into the installed examples.
    if (!loadProgram(path))
        return;
    dropDiscardedDraft();
    fileName.clear();
    curPath.clear();
    setTitleBase(wxFileName(path).GetFullName() + " (example) - Zelt");
    rememberExample(wxFileName(path).GetFullName());
    editor.SetFocus();
}

void ProgramDocument::openRecent(std::size_t which)
{
    if (which >= history.GetCount())
        return;
    const wxString path = history.GetHistoryFile(which);
    if (!wxFileName::Exists(path)) {
        wxMessageBox(wxString::Format("%s is no longer there.", path), "Open a program file",
                     wxOK | wxICON_INFORMATION, &frame);
        history.RemoveFileFromHistory(which);
        storeRecent();
        return;
    }
    // A file that is there but cannot be opened says why, as Open does, and
    // stays in the list.
    openAsked(path);
}

bool ProgramDocument::openAsked(const wxString &path)
{
    const bool asked = confirmDiscard();
    if (asked)
        openFile(path);
    discardedDraft.reset(); // a file that did not open leaves the changed text, and its draft
    return asked;
}

bool ProgramDocument::loadProgram(const wxString &path)
{
    std::string text, error;
    bool fromUtf16 = false;
    if (!readProgramFile(path.utf8_string(), text, error, &fromUtf16)) {
        wxMessageBox(wxString::FromUTF8(error), "Open a program file", wxOK | wxICON_ERROR, &frame);
        return false;
    }
    editor.loadBytes(text);
    if (fromUtf16)
        frame.SetStatusText(wxFileName(path).GetFullName() + " is UTF-16 (\"Unicode\"): a save writes it as UTF-8", 0);
    updateTitle();
    // Soon, not now: a start-up that loads and then asks for the preview
    // itself works it out once.
    if (hooks.textReplaced)
        hooks.textReplaced(false);
    return true;
}

void ProgramDocument::openFile(const wxString &path)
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
    editor.SetFocus();
}

void ProgramDocument::save()
{
    if (curPath.IsEmpty()) {
        askSaveAs();
        return;
    }
    writeProgram(curPath);
}

bool ProgramDocument::askSaveAs()
{
    wxFileDialog dlg(&frame, "Save program file", curDir, suggestedName("frq"), programWildcard,
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    const wxString path = withExtension(dlg, "frq");
    if (path.IsEmpty())
        return false;
    saveFileAs(path);
    return true;
}

wxString ProgramDocument::suggestedName(const wxString &ext) const
{
    // An example keeps its own name until it is saved under another.
    const wxString name = !curPath.IsEmpty()        ? wxFileName(curPath).GetName()
                          : !exampleName.IsEmpty() ? wxFileName(exampleName).GetName()
                                                   : wxString("Untitled");
    return name + "." + ext;
}

wxString ProgramDocument::withExtension(const wxFileDialog &dlg, const wxString &ext)
{
    return withExtension(dlg.GetPath(), dlg.GetFilterIndex(), ext, dlg.GetMessage());
}

wxString ProgramDocument::withExtension(wxString path, int filterIndex, const wxString &ext, const wxString &caption)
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
                     wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, &frame) != wxYES)
        return wxString();
    return path;
}
bool ProgramDocument::writeProgram(const wxString &path)
{
    // A file the user may not write is replaced only when asked; it stays read-only.
    if (!platform::mayWrite(path.utf8_string()) &&
        wxMessageBox(wxString::Format("%s is read-only.\nDo you want to replace it anyway?", path),
                     "Save program file", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, &frame) != wxYES)
        return false;
    // Text that Zelt would refuse to open is never saved.
    editor.removeNuls(0, editor.GetLength());
    // Written beside the old file and renamed over it, so a full disk or a
    // failed write never leaves a truncated program behind.
    // A text file ends in a line break, as every tool that reads lines expects.
    std::string text = editor.utf8Text();
    if (!text.empty() && text.back() != '\n')
        text += editor.GetEOLMode() == wxSTC_EOL_CRLF ? "\r\n" : "\n";
    const platform::Status written = platform::writeFileAtomically(path.utf8_string(), text);
    if (written) {
        editor.DiscardEdits();
        Drafts(draftsDir).remove(curPath.utf8_string());
        Drafts(draftsDir).remove(path.utf8_string());
        updateTitle();
    } else {
        wxMessageBox(wxString::Format("Could not save %s:\n%s", path, wxString::FromUTF8(written.text())),
                     "Save program file", wxOK | wxICON_ERROR, &frame);
    }
    return written.ok();
}

void ProgramDocument::saveFileAs(const wxString &path)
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

void ProgramDocument::rememberFile(const wxString &path)
{
    history.AddFileToHistory(path);
    storeRecent();
}

void ProgramDocument::storeRecent()
{
    // A group of their own: the keys of the settings' root keep their meaning.
    const std::unique_ptr<wxFileConfig> settings = hooks.settings();
    wxFileConfig &cfg = *settings;
    cfg.DeleteGroup("/Recent");
    cfg.SetPath("/Recent");
    history.Save(cfg);
}
