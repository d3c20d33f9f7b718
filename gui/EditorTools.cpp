// The editor's own tools: Find, Find Next and Previous, Replace, Replace
// All and Go to Line. The dialogs belong to the window the editor is in,
// which hands their events back here.

#include "ProgramEditor.h"

#include <wx/display.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstring>

namespace {

// The find dialog's flags as the editor's search takes them.
int searchFlagsOf(int findFlags)
{
    return ((findFlags & wxFR_MATCHCASE) != 0 ? wxSTC_FIND_MATCHCASE : 0) |
           ((findFlags & wxFR_WHOLEWORD) != 0 ? wxSTC_FIND_WHOLEWORD : 0);
}

int byteLength(const wxString &text)
{
    return static_cast<int>(std::strlen(text.utf8_str()));
}

} // namespace

void ProgramEditor::notice(const wxString &text)
{
    if (onNotice)
        onNotice(text);
}

void ProgramEditor::showFindDialog(bool replace)
{
    const bool isReplace = findDialog != nullptr && (findDialog->GetWindowStyle() & wxFR_REPLACEDIALOG) != 0;
    if (findDialog != nullptr && isReplace != replace) {
        findDialog->Destroy();
        findDialog = nullptr;
    }
    // The selection, when it is a piece of one line, is what to look for.
    const wxString selected = GetSelectedText();
    if (!selected.IsEmpty() && !selected.Contains("\n"))
        findData.SetFindString(selected);
    if (findDialog == nullptr)
        findDialog = new wxFindReplaceDialog(wxGetTopLevelParent(this), &findData, replace ? "Replace" : "Find",
                                             replace ? wxFR_REPLACEDIALOG : 0);
    findDialog->Show();
    findDialog->Raise();
}

void ProgramEditor::findAgain(bool down)
{
    if (findData.GetFindString().IsEmpty()) {
        showFindDialog(false);
        return;
    }
    findText(findData.GetFindString(), findData.GetFlags(), down);
}

bool ProgramEditor::findText(const wxString &what, int flags, bool down)
{
    const int searchFlags = searchFlagsOf(flags);
    // From the selection on, then once around the program.
    const int from = down ? GetSelectionEnd() : GetSelectionStart();
    int at = FindText(from, down ? GetLength() : 0, what, searchFlags);
    if (at < 0)
        at = FindText(down ? 0 : GetLength(), from, what, searchFlags);
    if (at < 0) {
        notice(wxString::Format("\"%s\" was not found", what));
        return false;
    }
    SetSelection(at, at + byteLength(what));
    EnsureCaretVisible();
    keepFindDialogOffTheLine();
    notice(wxString());
    return true;
}

void ProgramEditor::keepFindDialogOffTheLine()
{
    if (findDialog == nullptr || !findDialog->IsShown())
        return;
    const int pos = GetSelectionStart();
    const wxRect line(ClientToScreen(wxPoint(0, PointFromPosition(pos).y)),
                      wxSize(GetClientSize().x, TextHeight(LineFromPosition(pos))));
    const wxRect dialog = findDialog->GetScreenRect();
    if (!dialog.Intersects(line))
        return;
    // Below the line where the screen has room for it, else above it.
    const wxRect screen = wxDisplay(this).GetClientArea();
    const int gap = FromDIP(8);
    int y = line.GetBottom() + 1 + gap;
    if (y + dialog.height > screen.GetBottom())
        y = std::max(screen.y, line.y - dialog.height - gap);
    findDialog->Move(dialog.x, y);
}

void ProgramEditor::onFindDialog(wxFindDialogEvent &event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_FIND_CLOSE) {
        if (findDialog != nullptr)
            findDialog->Destroy();
        findDialog = nullptr;
        return;
    }
    const int flags = event.GetFlags();
    const wxString what = event.GetFindString();
    if (what.IsEmpty())
        return;
    if (type == wxEVT_FIND_REPLACE_ALL) {
        replaceAll(what, event.GetReplaceString(), flags);
        return;
    }
    if (type == wxEVT_FIND_REPLACE) {
        // The place found last is replaced, then the next one is found.
        const bool matchCase = (flags & wxFR_MATCHCASE) != 0;
        const wxString selected = GetSelectedText();
        if (IsEditable() && (matchCase ? selected == what : selected.IsSameAs(what, false)))
            ReplaceSelection(event.GetReplaceString());
        findText(what, flags, true);
        return;
    }
    findText(what, flags, (flags & wxFR_DOWN) != 0);
}

void ProgramEditor::replaceAll(const wxString &what, const wxString &with, int flags)
{
    if (!IsEditable())
        return; // a run holds the text
    // One undo step for the lot; each search starts after the last
    // replacement, so a replacement that holds the text is not found again.
    BeginUndoAction();
    int count = 0;
    int from = 0;
    const int searchFlags = searchFlagsOf(flags);
    for (;;) {
        const int at = FindText(from, GetLength(), what, searchFlags);
        if (at < 0)
            break;
        SetTargetStart(at);
        SetTargetEnd(at + byteLength(what));
        from = at + ReplaceTarget(with);
        ++count;
    }
    EndUndoAction();
    notice(count == 0 ? wxString::Format("\"%s\" was not found", what) : wxString::Format("%d replaced", count));
}

void ProgramEditor::askGoToLine()
{
    const int lines = GetLineCount();
    wxTextEntryDialog dlg(wxGetTopLevelParent(this), wxString::Format("Line number (1 to %d):", lines), "Go to Line",
                          wxString::Format("%d", GetCurrentLine() + 1));
    if (dlg.ShowModal() != wxID_OK)
        return;
    long line = 0;
    const wxString typed = dlg.GetValue().Trim().Trim(false);
    if (!typed.ToLong(&line) || line < 1 || line > lines) {
        notice(wxString::Format("There is no line %s: the program has %d", typed, lines));
        return;
    }
    goToLine(static_cast<unsigned int>(line));
}

void ProgramEditor::goToLine(unsigned int line)
{
    if (line == 0)
        return;
    selectLine(line);
    SetFocus();
}
