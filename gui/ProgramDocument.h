#pragma once
// The program as a document: its name and folder, Open and Save, the
// examples, the Recent list, the drafts of unsaved text, and the title that
// shows it all.

#include "ProgramEditor.h"

#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <optional>

/// The title of a program that has no file yet.
constexpr char untitledTitle[] = "Untitled - Zelt";

class ProgramDocument {
public:
    struct Hooks {
        /// The settings file, opened anew for each change, as the window keeps it.
        std::function<std::unique_ptr<wxFileConfig>()> settings;
        /// New text came into the editor from a file: the preview follows,
        /// `now` or soon.
        std::function<void(bool now)> textReplaced;
    };
    /// The document of `editor` in `frame`, with its drafts in `draftsDir`
    /// and the installed examples in `examplesDir` ("" when none were found).
    ProgramDocument(wxFrame &frame, ProgramEditor &editor, std::string draftsDir, wxString examplesDir, Hooks hooks);
    ~ProgramDocument();
    ProgramDocument(const ProgramDocument &) = delete;
    ProgramDocument &operator=(const ProgramDocument &) = delete;

    // The settings mirror: the program's file name, its folder and its path.
    wxString fileName;
    wxString curDir;
    wxString curPath;

    /// Reads the keys of the last program and the Recent list from `cfg`.
    void restore(wxConfigBase &cfg);

    // The commands, as the window's menus give them.
    void newProgram();
    void open();
    void save();
    /// The Save As dialog and the save; false when the dialog was cancelled.
    bool askSaveAs();
    void chooseExample();
    void openRecent(std::size_t which);
    /// Opens `path` once changed text is saved or let go, as Open does
    /// after its dialog; false when the user kept the text.
    bool openAsked(const wxString &path);

    // Their bodies, once a dialog has given the names.
    void openFile(const wxString &path);
    void saveFileAs(const wxString &path);
    /// Puts an example into the editor as a new, unnamed program.
    void openExample(const wxString &path);
    /// Puts the program file at `path` into the editor; says why in a box when it cannot.
    bool loadProgram(const wxString &path);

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
    /// Lets the draft of the text the user chose not to save stay: nothing came in its place.
    void keepDiscardedDraft() { discardedDraft.reset(); }
    /// Writes the draft of the changed text now (normally a few seconds after typing stops).
    void writeDraft();
    /// Stops the draft's timer, at the window's close.
    void stopTimers() { draftTimer.Stop(); }

    /// The file name a save dialog suggests: the program's, with `ext`.
    wxString suggestedName(const wxString &ext) const;
    /// Where an export of the program starts: beside the program, else in
    /// the folder the file dialogs were last in.
    wxString exportFolder() const;
    /// The path `dlg` chose, with `.ext` added to a name typed without an
    /// extension under its first filter; "" when the user would not replace
    /// the file that name then names.
    wxString withExtension(const wxFileDialog &dlg, const wxString &ext);
    wxString withExtension(wxString path, int filterIndex, const wxString &ext, const wxString &caption);
    /// The installed example programs, sorted by name.
    wxArrayString examplePaths() const;
    /// What the example at `path` does, from the comment it opens with: its
    /// first sentence, up to 70 characters; "" when it has none.
    static wxString exampleSummary(const wxString &path);

    /// The title: `base`, with "*" before it while the text has unsaved changes.
    void setTitleBase(const wxString &base);
    void updateTitle();

    wxFileHistory &recentFiles() { return history; }

private:
    wxFrame &frame;
    ProgramEditor &editor;
    const std::string draftsDir;
    const wxString examplesDir;
    Hooks hooks;
    wxString titleBase = untitledTitle;
    wxString exampleName; ///< the example the unnamed program came from, "" when none
    /// The settings' key that keeps exampleName for the next start's restore question.
    static constexpr const char *exampleKey = "example";
    void rememberExample(const wxString &name);
    wxFileHistory history{9};
    wxTimer draftTimer;
    bool draftsRefused = false; ///< the drafts folder is not the user's alone: said once
    /// The draft to remove once the text it kept has gone (the user chose
    /// Don't Save, and the other program has come).
    std::optional<wxString> discardedDraft;

    /// Writes the editor's text to `path`; says why in a box when it cannot.
    bool writeProgram(const wxString &path);
    /// Takes `path` as the program's file: its name, folder and path.
    void nameProgram(const wxString &path);
    void storeFileKeys(bool reportDir);
    void rememberFile(const wxString &path);
    void storeRecent();
    void onTextChanged(wxStyledTextEvent &event);
    void onSavePoint(wxStyledTextEvent &event);
};
