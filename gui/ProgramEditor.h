#pragma once
// The program editor: undo and redo, line numbers, the language's colours,
// a marker on the line of the last error, and its own tools: Find, Replace
// and Go to Line.

#include <wx/fdrepdlg.h>
#include <wx/stc/stc.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ProgramEditor : public wxStyledTextCtrl {
public:
    explicit ProgramEditor(wxWindow *parent);

    /// Puts `text` in the editor as a fresh start: no undo back past it, unmodified.
    void load(const wxString &text);
    /// As load(), from the bytes of a file: UTF-8 when they are, else the
    /// system's encoding.
    void loadBytes(const std::string &bytes);
    /// The text of a program file's bytes, as loadBytes() takes it.
    static wxString decode(const std::string &bytes);
    /// The text as UTF-8, without a round trip through wide characters.
    std::string utf8Text() const;
    /// Marks program line `line` (from 1) as the line of an error.
    void markError(unsigned int line);
    void clearErrorMarker();
    /// The line the marker is on (from 1), 0 when there is none.
    unsigned int errorMarkerLine() const;
    /// Marks the first error the check found while the user types: its line
    /// `line` (from 1) underlined and the margin's arrow, with `message`
    /// shown while the mouse rests on the line. Line 0 takes the mark away.
    void markTypingError(unsigned int line, const wxString &message);
    /// The line of that mark (from 1), 0 when there is none.
    unsigned int typingErrorLine() const;
    /// What the mouse on that line shows.
    const wxString &typingErrorText() const { return typingMessage; }
    /// Marks each line (from 1) of `warnings` with a fainter underline and
    /// its message under the mouse: lines that work, but not as written.
    /// An empty list takes the marks away.
    void markTypingWarnings(const std::vector<std::pair<unsigned int, wxString>> &warnings);
    /// The lines of those marks (from 1).
    std::vector<unsigned int> typingWarningLines() const;
    /// The keyword under or just before the caret, in lower case; "" when
    /// the word there is none.
    std::string keywordAtCaret();
    /// Offers the keywords that begin with the word before the caret, or
    /// after `goto` the program's labels (Ctrl-Space).
    void complete();
    /// Selects program line `line` (from 1) and scrolls to it.
    void selectLine(unsigned int line);
    /// Selects the characters `from` to `to` of line `line` to line `toLine`
    /// (lines from 0, columns in characters).
    void selectChars(long line, long column, long toLine, long toColumn);

    /// Called with a word for the status bar when the editor changed what
    /// was put into it (a NUL byte taken out of pasted text).
    std::function<void(const wxString &)> onNotice;

    /// Takes the NUL bytes out of the positions `from` to `to`, saying so.
    void removeNuls(int from, int to);

    /// Opens the find dialog, or the replace dialog when `replace`, over
    /// the window the editor is in; that window hands its events to
    /// onFindDialog().
    void showFindDialog(bool replace);
    void onFindDialog(wxFindDialogEvent &event);
    /// Find Next (`down`) and Find Previous: the dialog when nothing was
    /// looked for yet.
    void findAgain(bool down);
    /// Selects the next place of `what` after the selection (before it when
    /// not `down`), going round the program once; false when there is none.
    bool findText(const wxString &what, int flags, bool down);
    /// The find or replace dialog, while it is open.
    wxFindReplaceDialog *openFindDialog() const { return findDialog; }
    /// Asks for a line number and goes there.
    void askGoToLine();
    /// Selects program line `line` (from 1), from a click or an error, and
    /// takes the keys.
    void goToLine(unsigned int line);

    /// What the editor says when it took NUL bytes out of inserted text.
    static constexpr char nulRemovedText[] = "NUL bytes in the inserted text became spaces: a program is plain text";

private:
    static constexpr int errorMarker = 1;
    static constexpr int typingMarker = 2;
    static constexpr int typingIndicator = 8; // the first of the container's own
    static constexpr int warningIndicator = 9;
    wxString typingMessage;
    std::vector<std::pair<unsigned int, wxString>> typingWarnings;
    void onDwellStart(wxStyledTextEvent &event);
    void onCharAdded(wxStyledTextEvent &event);
    void onStyleNeeded(wxStyledTextEvent &event);
    void onModified(wxStyledTextEvent &event);
    /// Styling starts again at the view's top when the view is above what
    /// was styled last, since only what is shown is styled.
    void onUpdateUi(wxStyledTextEvent &event);
    void fitScrollWidth();
    void styleLine(int line);
    void fitLineNumbers();
    void notice(const wxString &text);
    void replaceAll(const wxString &what, const wxString &with, int flags);
    /// Moves the find dialog off the line of the selection, if it covers it.
    void keepFindDialogOffTheLine();
    wxFindReplaceData findData{wxFR_DOWN}; // as readers read: on from here
    wxFindReplaceDialog *findDialog = nullptr;
};
