// The editor, unsaved text, drafts, recent files and the preview, in the
// window under Xvfb.

#include "engine/Highlight.h"
#include "EngineFixture.h"
#include "files/Drafts.h"
#include "GuiFixture.h"
#include "Process.h"

#include <wx/html/helpctrl.h>
#include <wx/html/helpwnd.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// ---- Editing ----

TEST_F(GuiTest, TypingCanBeUndoneAndRedoneWithTheUsualKeys)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    // The simulator sends its keys to whichever window has the focus, so the window is raised and
    // the focus waited for; without that the typing could land elsewhere.
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    wxUIActionSimulator keys;
    keys.Text("2000 3000");
    // Simulated keys arrive as events, so the text changes only while the event loop is pumped.
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "2000 3000"; })) << text(f);
    EXPECT_EQ(f.GetTitle(), "*Untitled - Zelt"); // changed, not saved
    // One Ctrl-Z takes back the whole of "2000 3000" as a single step. That leads back to the
    // unchanged state, so the title loses its asterisk too.
    keys.Char('z', wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return text(f).empty(); })) << text(f);
    EXPECT_TRUE(pumpUntil([&] { return f.GetTitle() == "Untitled - Zelt"; }));
    keys.Char('z', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_TRUE(pumpUntil([&] { return text(f) == "2000 3000"; })) << text(f);
    // The menu's Undo is checked without pumping, as the command has done its work by the time it
    // returns. It also gives Ctrl-Y, the second key for Redo, something to bring back.
    command(wxID_UNDO);
    EXPECT_EQ(text(f), "");
    keys.Char('y', wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return text(f) == "2000 3000"; })) << text(f);
}

TEST_F(GuiTest, FindSelectsEachPlaceInTurnAndSaysWhenThereIsNone)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000\ndwell 2\n2000\n");
    f.editor()->SetSelection(0, 0);
    // Hands the handler the same event a find dialog would send, with no dialog open, and returns
    // the start and end of the selection it leaves.
    auto find = [&](wxEventType type, const char *what) {
        wxFindDialogEvent event(type, wxID_ANY);
        event.SetFindString(what);
        event.SetFlags(wxFR_DOWN);
        f.OnFindDialog(event);
        return std::make_pair(f.editor()->GetSelectionStart(), f.editor()->GetSelectionEnd());
    };
    // "dwell 1" and "1000" with their line breaks take 8 + 5 = 13 characters, so the second
    // "dwell" is at 13 to 18.
    EXPECT_EQ(find(wxEVT_FIND, "dwell"), std::make_pair(0, 5));
    EXPECT_EQ(find(wxEVT_FIND_NEXT, "dwell"), std::make_pair(13, 18));
    EXPECT_EQ(find(wxEVT_FIND_NEXT, "dwell"), std::make_pair(0, 5)); // round again
    find(wxEVT_FIND_NEXT, "sweep");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "\"sweep\" was not found");
    EXPECT_EQ(f.editor()->GetSelectionStart(), 0); // the last place found stays
}

// The dialog floats over the editor, so a match could be selected and still be hidden behind it.
// The test puts the dialog over the line first, then searches.
TEST_F(GuiTest, TheFindDialogMovesOffTheLineItFinds)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("dwell 1\n1000\n2000\n3000\nsweep 100 200 10\n4000\n");
    e.SetSelection(0, 0);
    command(Menu_Find);
    wxFindReplaceDialog *dialog = e.openFindDialog();
    ASSERT_NE(dialog, nullptr);
    // Over the line where "sweep" is.
    const int pos = e.PositionFromLine(4);
    // The line's strip on the screen: its top from the position of its first character, as wide as
    // the editor's client area and one text line high. Screen coordinates are needed to compare it
    // with the dialog's rectangle.
    const wxRect line(e.ClientToScreen(wxPoint(0, e.PointFromPosition(pos).y)),
                      wxSize(e.GetClientSize().x, e.TextHeight(4)));
    dialog->Move(line.x, line.y - 10);
    // The window manager may move the dialog late. Waiting for a real overlap keeps the last check
    // from passing just because the dialog had never covered the line.
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetScreenRect().Intersects(line); }));
    ASSERT_TRUE(e.findText("sweep", wxFR_DOWN, true));
    EXPECT_EQ(e.LineFromPosition(e.GetSelectionStart()), 4);
    EXPECT_TRUE(pumpUntil([&] { return !dialog->GetScreenRect().Intersects(line); })) << dialog->GetScreenRect().y;
}

TEST_F(GuiTest, OnlyALineWiderThanTheEditorNeedsTheScrollBar)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("dwell 1\n1000\n");
    // The condition is never true, so this just pumps events until the time is up, which gives the
    // editor a chance to lay out the new text before its width is read.
    pumpUntil([] { return false; }, 50);
    EXPECT_LT(e.GetScrollWidth(), e.GetClientSize().x);
    // A line of 402 characters, wider than the client area, so the scroll width has to grow past
    // it.
    e.AppendText("# " + std::string(400, 'x') + "\n");
    EXPECT_TRUE(pumpUntil([&] { return e.GetScrollWidth() > e.GetClientSize().x; })) << e.GetScrollWidth();
}

TEST_F(GuiTest, ReplaceTakesOnePlaceOrAllInOneUndoStep)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("1000 dwell 1\n1000\n10000\n");
    // With the history emptied, undo can reach the replacements below but not the text the test
    // set up.
    f.editor()->EmptyUndoBuffer();
    f.editor()->SetSelection(0, 0);
    // Like a press of a button in the replace dialog: the event goes straight to the handler, and
    // the selection it leaves comes back.
    auto send = [&](wxEventType type, const char *what, const char *with, int flags) {
        wxFindDialogEvent event(type, wxID_ANY);
        event.SetFindString(what);
        event.SetReplaceString(with);
        event.SetFlags(flags);
        f.OnFindDialog(event);
        return std::make_pair(f.editor()->GetSelectionStart(), f.editor()->GetSelectionEnd());
    };
    // Replace works on the place that is selected, so a Find has to come first. The first line
    // takes 13 characters with its break, and "1500" is as long as "1000", so the next match is at
    // 13 to 17.
    EXPECT_EQ(send(wxEVT_FIND, "1000", "", wxFR_DOWN), std::make_pair(0, 4));
    // The place found is replaced, and the next one found.
    EXPECT_EQ(send(wxEVT_FIND_REPLACE, "1000", "1500", wxFR_DOWN), std::make_pair(13, 17));
    EXPECT_EQ(text(f), "1500 dwell 1\n1000\n10000\n");
    // Whole words only, and a replacement that holds the text is not found again.
    send(wxEVT_FIND_REPLACE_ALL, "1000", "1000 1000", wxFR_DOWN | wxFR_WHOLEWORD);
    // "10000" begins with "1000" but is a longer word, so it stays. The count of 1 shows that the
    // two copies just put in were not searched again.
    EXPECT_EQ(text(f), "1500 dwell 1\n1000 1000\n10000\n");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "1 replaced");
    f.editor()->Undo();
    EXPECT_EQ(text(f), "1500 dwell 1\n1000\n10000\n") << "one undo takes back all of Replace All";
    // With nothing to replace, Replace All gives the same message as a Find that fails, not a
    // count of 0.
    send(wxEVT_FIND_REPLACE_ALL, "sweep", "fuzz", wxFR_DOWN);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "\"sweep\" was not found");
}

TEST_F(GuiTest, F3AndShiftF3FindTheNextAndThePreviousPlace)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000\ndwell 2\n2000\ndwell 3\n");
    f.editor()->SetSelection(0, 5); // the selection is what Find looks for
    command(Menu_Find);
    wxFindReplaceDialog *dialog = nullptr;
    // The dialog is a top-level window of its own, so it is looked for by type among those rather
    // than among the frame's children.
    for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxFindReplaceDialog *>(w))
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetData()->GetFindString(), "dwell");
    EXPECT_NE(dialog->GetData()->GetFlags() & wxFR_DOWN, 0) << "Find searches down unless told otherwise";
    dialog->Close();
    // Close() does not delete the dialog at once; it goes while events are handled. It must be
    // gone before the editor is given the focus, and F3 then has to work from the text kept after
    // it.
    ASSERT_TRUE(pumpUntil([&] {
        return std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                            [](wxWindow *w) { return dynamic_cast<wxFindReplaceDialog *>(w) != nullptr; });
    }));
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    wxUIActionSimulator keys;
    // Waits for the expected place but returns the actual one, so when the wait runs out the
    // failed comparison shows where the selection really was.
    auto selectionAfter = [&](int key, int modifiers, int expectedStart) {
        keys.Char(key, modifiers);
        pumpUntil([&] { return f.editor()->GetSelectionStart() == expectedStart; });
        return f.editor()->GetSelectionStart();
    };
    // Each "dwell" line and its number take 8 + 5 = 13 characters, so the three places are 0, 13
    // and 26. F3 goes on from the selected one at 0, and Shift-F3 steps back from 26 to 13.
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_NONE, 13), 13);
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_NONE, 26), 26);
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_SHIFT, 13), 13);
    EXPECT_EQ(f.editor()->GetSelectedText(), "dwell");
}

// One menu command with the two key combinations that must reach it and the title of the dialog
// that proves it was reached.
struct CtrlKey {
    int command;
    int key;
    int modifiers;
    const char *shown; ///< the key as the menu shows it
    const char *dialog; ///< the dialog the key opens
    int altKey;         ///< the Alt key that does the same
    int altModifiers;
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter;
// otherwise a failure would show the raw bytes of the struct.
void PrintTo(const CtrlKey &k, std::ostream *os)
{
    *os << k.shown;
}

class CtrlKeys : public GuiTest, public ::testing::WithParamInterface<CtrlKey> {};

TEST_P(CtrlKeys, WorkAsTheMenuShowsThemInItsColumnOfKeysAndSoDoTheAltKeys)
{
    // No path is set, so the program has no name yet and Save has to open the same dialog as Save
    // As. That gives the test something to see for Ctrl-S.
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    // A menu item's label holds its text, a tab and then the key, so a label that ends in the tab
    // and the key has it in the column of keys.
    const wxString label = f.GetMenuBar()->FindItem(GetParam().command)->GetItemLabel();
    EXPECT_TRUE(label.EndsWith("\t" + wxString(GetParam().shown))) << label;
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    for (const int modifiers : {GetParam().modifiers, GetParam().altModifiers}) {
        // The answer must be queued before the key is sent, since a modal dialog waits for it.
        // Cancel leaves the program as it was for the second pass, and the emptied queue is the
        // sign that a dialog came up.
        dialogs.queue(wxID_CANCEL);
        wxUIActionSimulator().Char(modifiers == wxMOD_ALT ? GetParam().altKey : GetParam().key, modifiers);
        ASSERT_TRUE(pumpUntil([&] { return dialogs.answers.empty(); })) << modifiers << " did nothing";
        EXPECT_EQ(dialogs.shown.back(), GetParam().dialog);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CtrlKeys,
    ::testing::Values(CtrlKey{Menu_Open, 'o', wxMOD_CONTROL, "Ctrl-O", "Open a program file", 'o', wxMOD_ALT},
                      CtrlKey{Menu_Save, 's', wxMOD_CONTROL, "Ctrl-S", "Save program file", 's', wxMOD_ALT},
                      CtrlKey{Menu_SaveAs, 's', wxMOD_CONTROL | wxMOD_SHIFT, "Ctrl-Shift-S", "Save program file",
                              'a', wxMOD_ALT}));

struct GoToLineCase {
    const char *typed;
    int line;           ///< the line selected after it, 0-based
    const char *status; ///< the status bar's text after it
};

class GoToLine : public GuiTest, public ::testing::WithParamInterface<GoToLineCase> {};

TEST_P(GoToLine, SelectsTheLineOrSaysThereIsNone)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    // There is no line break at the end, so the editor holds exactly four lines, the number the
    // messages give.
    f.editor()->SetValue("dwell 1\n1000\n2000\n3000");
    f.editor()->SetSelection(0, 0);
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    const std::string typed = GetParam().typed;
    // Fills in the dialog's text field before the dialog is answered with OK. The callback runs
    // later, inside the pumping below, and so holds its own copy of the string.
    dialogs.queue(wxID_OK, [typed](wxDialog *d) { dynamic_cast<wxTextEntryDialog *>(d)->SetValue(typed); });
    wxUIActionSimulator().Char('g', wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return dialogs.answers.empty(); })) << "Ctrl-G asks for the line";
    EXPECT_EQ(dialogs.shown.back(), "Go to Line");
    // The result is not checked here, so that the comparison below can report the actual line. For
    // input that names no line the expected line is 0, where the caret already is.
    pumpUntil([&] { return f.editor()->GetCurrentLine() == GetParam().line; });
    EXPECT_EQ(f.editor()->GetCurrentLine(), GetParam().line);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoToLine,
                         ::testing::Values(GoToLineCase{"3", 2, ""}, GoToLineCase{" 4 ", 3, ""},
                                           GoToLineCase{"9", 0, "There is no line 9: the program has 4"},
                                           GoToLineCase{"two", 0, "There is no line two: the program has 4"}));

TEST_F(GuiTest, AnOpenedFileCannotBeUndoneAway)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    // Loading must leave no undo step behind; otherwise Ctrl-Z straight after opening would empty
    // the editor, and a Save would then empty the file.
    EXPECT_FALSE(f.editor()->CanUndo());
    EXPECT_EQ(f.GetTitle().utf8_string(), prog + " - Zelt");
}

// One file as raw bytes, with the text the editor must show for it and the bytes Save must write
// back.
struct Encoding {
    const char *name;
    std::string bytes;
    const char *text; // in the editor, as UTF-8
    const char *saved; // the file after Save: UTF-8, ending in a line break
};

void PrintTo(const Encoding &e, std::ostream *os)
{
    *os << e.name;
}

class FileEncoding : public GuiTest, public ::testing::WithParamInterface<Encoding> {};

// Loads the file by way of the configured path and saves it unedited. Save therefore has to write
// even when nothing is marked as changed, or the file would keep its old bytes.
TEST_P(FileEncoding, IsReadAsUtf8OrElseLatin1AndSavedAsUtf8)
{
    const std::string prog = file("p.frq", GetParam().bytes);
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    EXPECT_EQ(text(f), GetParam().text);
    EXPECT_FALSE(f.editor()->IsModified());
    command(Menu_Save);
    EXPECT_EQ(slurp(prog), GetParam().saved);
}

// In "Latin1" the byte e9 has a line break after it, which is not valid UTF-8, so it is read as
// Latin-1 and becomes c3 a9. In "CutShort" c3 starts a character that never ends, so it becomes c3
// 83. The string after the mark is split because a hex escape would otherwise take in the digits
// of 1000.
INSTANTIATE_TEST_SUITE_P(Table, FileEncoding, ::testing::Values(
    Encoding{"Utf8", "print caf\xc3\xa9\n", "print caf\xc3\xa9\n", "print caf\xc3\xa9\n"},
    Encoding{"Utf8WithMark", "\xef\xbb\xbf" "1000\n", "1000\n", "1000\n"},
    Encoding{"Latin1", "print caf\xe9\n", "print caf\xc3\xa9\n", "print caf\xc3\xa9\n"},
    Encoding{"CutShort", "print caf\xc3", "print caf\xc3\x83", "print caf\xc3\x83\n"}));

// Runs the editor's text on the emulator, for errors that show up once a run is started.
class RunErrors : public WindowOnEmulator {
protected:
    // An ASSERT returns from this function alone, so a run that does not end marks the test as
    // failed but the caller still goes on to its next line.
    void runToItsEnd()
    {
        // The command must have set running by the time it returns; if not, the wait below would
        // end before the run had begun.
        command(Menu_Run);
        ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    }
};

TEST_F(RunErrors, AnErrorIsMarkedAndLeadsToItsLine)
{
    frame->editor()->SetValue("dwell 0.01\n1000\nfoo\n2000\n");
    runToItsEnd();
    EXPECT_EQ(frame->editor()->errorMarkerLine(), 3u);
    // The run brings the notebook's second page forward, which is where the message has to be in
    // view for the click.
    EXPECT_EQ(frame->notebook()->GetSelection(), 1);

    // A double click on the message, as a user makes it.
    frame->Raise();
    wxStaticText *message = frame->runView().errorLabel();
    // The label's screen position can be clicked only once the label is on the screen, so the wait
    // comes before ClientToScreen.
    ASSERT_TRUE(pumpUntil([&] { return message->IsShownOnScreen(); }));
    wxUIActionSimulator mouse;
    mouse.MouseMove(message->ClientToScreen(wxPoint(10, 10)));
    // Gives the pointer's move time to be handled, so that the double click lands on the label.
    pumpUntil([] { return false; }, 50);
    mouse.MouseDblClick();
    ProgramEditor *e = frame->editor();
    // The first two lines take 11 + 5 = 16 characters, so the selection runs from 16 to 19, the
    // three letters of "foo" without the line break.
    EXPECT_TRUE(pumpUntil([&] { return e->GetSelectionStart() == e->PositionFromLine(2); }));
    EXPECT_EQ(e->GetSelectionEnd(), e->GetLineEndPosition(2));

    // The next run takes the marker away.
    frame->editor()->SetValue("dwell 0.01\n1000\n");
    runToItsEnd();
    EXPECT_EQ(frame->editor()->errorMarkerLine(), 0u);
}

TEST_F(RunErrors, EditingTheErrorsLineTakesItsMarkerAway)
{
    ProgramEditor *e = frame->editor();
    e->SetValue("1000\nfoo\n2000\n");
    runToItsEnd();
    ASSERT_EQ(e->errorMarkerLine(), 2u);
    // This changes the line below the marked one, which becomes "3000 2000". The error on "foo"
    // still stands.
    e->InsertText(e->PositionFromLine(2), "3000 "); // another line: the marker stays
    EXPECT_EQ(e->errorMarkerLine(), 2u);
    // Three characters into the marked line is its end, before the line break, so "foo" becomes
    // "foox" and the message no longer fits the text.
    e->InsertText(e->PositionFromLine(1) + 3, "x");
    EXPECT_EQ(e->errorMarkerLine(), 0u);
}

// ---- Unsaved text ----

struct Unsaved {
    const char *name;
    int action;  // Menu_New, Menu_Open or Menu_Quit
    int answer;  // wxID_YES (Save), wxID_NO (Don't Save), wxID_CANCEL
};

void PrintTo(const Unsaved &u, std::ostream *os)
{
    *os << u.name;
}

class UnsavedText : public GuiTest, public ::testing::WithParamInterface<Unsaved> {};

// Takes one action with changed text, answers the question that comes up, then checks the file,
// the editor and the title. Each action has to ask before it does anything to the text.
TEST_P(UnsavedText, IsSavedDroppedOrKeptAsTheUserSays)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    f.editor()->AppendText("2000\n");
    ASSERT_EQ(f.GetTitle().utf8_string(), "*" + prog + " - Zelt");
    const Unsaved u = GetParam();
    // Answers are used in the order they are queued: the question about the changes first, then
    // the Open dialog, which comes up only if the question was not cancelled.
    dialogs.queue(u.answer);
    if (u.action == Menu_Open && u.answer != wxID_CANCEL)
        dialogs.queue(wxID_CANCEL); // the Open dialog itself
    // Close(false) lets the window refuse, and its result tells whether it did: it must be false
    // after Cancel and true after the other two answers.
    if (u.action == Menu_Quit) {
        // The close box, as the window manager asks.
        EXPECT_EQ(f.Close(false), u.answer != wxID_CANCEL);
    } else {
        command(u.action);
    }
    // An ASSERT, because the next check reads the first entry of the list and there has to be one.
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0],
              "Unsaved Changes: The program \"p.frq\" has changes that are not saved.\nSave them first?");
    EXPECT_EQ(dialogs.shown.size(), u.action == Menu_Open && u.answer != wxID_CANCEL ? 2u : 1u);
    // Only Save may write the file. Don't Save and Cancel both leave it at "1000", though Cancel
    // also keeps the added line in the editor.
    EXPECT_EQ(slurp(prog), u.answer == wxID_YES ? "1000\n2000\n" : "1000\n");
    if (u.answer == wxID_CANCEL) {
        EXPECT_EQ(text(f), "1000\n2000\n");
        EXPECT_EQ(f.GetTitle().utf8_string(), "*" + prog + " - Zelt");
        EXPECT_FALSE(f.IsBeingDeleted());
    } else if (u.action == Menu_New) {
        EXPECT_EQ(text(f), "");
        EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    }
    // The window deletes itself once it has agreed to close, so the fixture's pointer to it must
    // be cleared before anything uses it again.
    if (u.action == Menu_Quit && u.answer != wxID_CANCEL)
        frame = nullptr; // gone
}

INSTANTIATE_TEST_SUITE_P(Table, UnsavedText, ::testing::Values(
    Unsaved{"NewSave", Menu_New, wxID_YES}, Unsaved{"NewDontSave", Menu_New, wxID_NO},
    Unsaved{"NewCancel", Menu_New, wxID_CANCEL}, Unsaved{"OpenSave", Menu_Open, wxID_YES},
    Unsaved{"OpenDontSave", Menu_Open, wxID_NO}, Unsaved{"OpenCancel", Menu_Open, wxID_CANCEL},
    Unsaved{"ExitSave", Menu_Quit, wxID_YES}, Unsaved{"ExitDontSave", Menu_Quit, wxID_NO},
    Unsaved{"ExitCancel", Menu_Quit, wxID_CANCEL}));

TEST_F(GuiTest, SavingAnUnnamedProgramFirstAsksForItsNameAndCancelKeepsIt)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("1000\n");
    // A single New brings up two dialogs here: Yes to saving leads to Save As, as there is no name
    // to save under. Cancelling that must stop the New as well, or the text would be lost after
    // the user had asked to save it.
    dialogs.queue(wxID_YES);
    dialogs.queue(wxID_CANCEL); // Save As cancelled: nothing goes
    command(Menu_New);
    EXPECT_EQ(dialogs.shown.back(), "Save program file");
    EXPECT_EQ(text(f), "1000\n");
    EXPECT_EQ(f.GetTitle(), "*Untitled - Zelt");
}

struct DraftStart {
    const char *name;
    int answer; // to the unsaved question, after the draft is restored
    bool runs;
    const char *stored; // the stored program's file afterwards
};

void PrintTo(const DraftStart &d, std::ostream *os)
{
    *os << d.name;
}

class RunStartWithADraft : public GuiTest, public ::testing::WithParamInterface<DraftStart> {};

// Two questions meet at one start: the draft of the stored program is restored first, which leaves
// unsaved text, and then the program given with -r wants its place.
TEST_P(RunStartWithADraft, AsksBeforeTheRunReplacesIt)
{
    auto sim = startEmulator();
    const std::string stored = file("stored.frq", "1000\n");
    const std::string other = file("other.frq", "dwell 0.01\n3000\n");
    writeCfg("port=" + sim->path() + "\npath=" + stored + "\n");
    std::string error;
    // The draft is filed under the program's path and has to be there before the window opens,
    // since the start is when it is looked for.
    ASSERT_TRUE(Drafts(draftsDir()).write(stored, "1000\n2000\n", &error)) << error;
    // Both dialogs come up while open() is still running, so both answers must be queued before
    // the call.
    dialogs.queue(wxID_YES); // Restore
    dialogs.queue(GetParam().answer);
    MyFrame &f = open({"-r", other});
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0], "Restore Draft: Zelt ended without saving the changes to \"stored.frq\".\n"
                                "Restore them from the draft it kept?");
    EXPECT_EQ(dialogs.shown[1], "Unsaved Changes: The program \"stored.frq\" has changes that are not saved.\n"
                                "Save them first?");
    // An engine exists only if a run was started. After Cancel there is none, and the restored
    // text is still in the editor.
    EXPECT_EQ(f.runView().engine() != nullptr, GetParam().runs);
    EXPECT_EQ(text(f), GetParam().runs ? "dwell 0.01\n3000\n" : "1000\n2000\n");
    EXPECT_EQ(slurp(stored), GetParam().stored);
    // Lets a started run finish while the emulator is still there to answer it.
    if (f.runView().engine() != nullptr) {
        EXPECT_TRUE(pumpUntil([&] { return !f.running; }, 10000));
    }
}

// Save writes the restored two lines to the stored file before the other program replaces them;
// Don't Save drops the second line and still runs; Cancel writes nothing and runs nothing.
INSTANTIATE_TEST_SUITE_P(Table, RunStartWithADraft, ::testing::Values(
    DraftStart{"Save", wxID_YES, true, "1000\n2000\n"},
    DraftStart{"DontSave", wxID_NO, true, "1000\n"},
    DraftStart{"Cancel", wxID_CANCEL, false, "1000\n"}));

// ---- Drafts ----

/// Runs a shell command on the test's display; false when it fails or times out.
bool sh(const std::string &command)
{
    // timeout gives a nonzero exit status when it has to stop the command, so a hang counts as a
    // failure like any other.
    return std::system(("timeout 30 " + command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST_F(GuiTest, TextTypedBeforeAKillComesBackFromItsDraft)
{
    if (!sh("xdotool version"))
        GTEST_SKIP() << "xdotool is not installed";
    // The real program, from a folder of its own, typed into as a user types.
    std::filesystem::create_directories(tmp / "bin");
    // The copy reads the zelt.cfg beside it and keeps its drafts in a folder beside it, so the
    // test can set up the one and look into the other.
    std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/zelt", tmp / "bin/zelt");
    file("bin/zelt.cfg", "port=/dev/zelt-none\n");
    const std::string prog = file("p.frq", "1000\n");
    const std::string state = tmp / "state";
    auto start = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            // Set in the child alone, so the started program keeps its state under the test's
            // folder while the test's own environment stays as it was.
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            execl((tmp / "bin/zelt").c_str(), "zelt", prog.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit leaves at once, without running the exit handlers
            // or flushing the buffers that the child has copied from the test.
            _exit(127);
        }
        return pid;
    };
    // With --sync the search waits for the window to appear. The start of the pattern lets in any
    // path, and the asterisk that the first typed key adds to the title.
    const std::string window = "xdotool search --sync --onlyvisible --name '^.*p\\.frq - Zelt$' ";
    pid_t zelt = start();
    ASSERT_TRUE(sh(window + "windowfocus --sync type --delay 30 ' 2000 3000 '"));
    const std::string draft = Drafts(tmp / "bin/drafts").pathOf(prog);
    // The result is kept and checked only after the kill, so that a draft that never came does not
    // leave the program running behind the test.
    const bool drafted = pumpUntil([&] { return slurp(draft).find(" 2000 3000 ") != std::string::npos; }, 15000);
    // SIGKILL cannot be caught, so the program gets no chance to save, ask or tidy up. What comes
    // back can come only from the draft.
    kill(zelt, SIGKILL);
    waitpid(zelt, nullptr, 0);
    ASSERT_TRUE(drafted) << "draft: '" << slurp(draft) << "'";
    const std::string typed = slurp(draft); // the file's text with the typing in it
    // The size is compared, 5 + 11 = 16 characters, so the check holds wherever in the text the
    // typing went in.
    ASSERT_EQ(typed.size(), std::string("1000\n 2000 3000 ").size());

    zelt = start();
    // Keys that come before a window is ready for them are lost: each is
    // given again until it has taken effect.
    const std::string question = "xdotool search --onlyvisible --name '^Restore Draft$' ";
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --name '^Restore Draft$'"));
    // Without --sync the search fails as soon as no such window is left, which ends the loop. The
    // limit of 30 keeps a dialog that never closes from holding up the test for good.
    for (int i = 0; i < 30 && sh(question); ++i) {
        sh(question + "windowfocus --sync key Return"); // Restore
        pumpUntil([] { return false; }, 500);
    }
    // Restored, and unsaved until Ctrl-S.
    const std::string restored = "xdotool search --onlyvisible --name '^\\*.*p\\.frq - Zelt$' ";
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --name '^\\*.*p\\.frq - Zelt$'"));
    // The title's asterisk shows that the restored text counts as unsaved, and the file must hold
    // the typed text only after Ctrl-S. The key is sent again until the file matches.
    for (int i = 0; i < 30 && slurp(prog) != typed; ++i) {
        sh(restored + "windowfocus --sync key ctrl+s");
        pumpUntil([&] { return slurp(prog) == typed; }, 1000);
    }
    EXPECT_EQ(slurp(prog), typed);
    EXPECT_TRUE(pumpUntil([&] { return !std::filesystem::exists(draft); }, 5000)); // saved: no draft
    kill(zelt, SIGKILL);
    waitpid(zelt, nullptr, 0);
}

TEST_F(GuiTest, ADraftIsWrittenAfterTypingStopsAndGoesOnSave)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    // A second object on the same folder reads what the window has written to disk, independent of
    // anything the window holds in memory.
    const Drafts drafts(draftsDir());
    f.editor()->AppendText("2000\n");
    f.document().writeDraft(); // as the timer does, a few seconds later
    std::string kept;
    ASSERT_TRUE(drafts.read(prog, kept));
    EXPECT_EQ(kept, "1000\n2000\n");
    command(Menu_Save);
    // Once the text is in the file its draft has no more use; if it stayed, the next start would
    // offer to restore it.
    EXPECT_FALSE(drafts.read(prog, kept));
}

TEST_F(GuiTest, ADiscardedDraftIsGone)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    const Drafts drafts(draftsDir());
    std::string error, kept;
    ASSERT_TRUE(drafts.write(prog, "2000\n", &error));
    dialogs.queue(wxID_NO); // Discard
    MyFrame &f = open();
    // After Discard the editor shows the file's own text, and the draft is deleted so that the
    // question does not come back at the next start.
    EXPECT_EQ(text(f), "1000\n");
    EXPECT_FALSE(drafts.read(prog, kept));
}

// ---- Recent files ----

TEST_F(GuiTest, RecentFilesAreKeptAndOpened)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string a = file("a.frq", "1000\n"), b = file("b.frq", "2000\n"), gone = file("c.frq", "3000\n");
    MyFrame &f = open();
    for (const std::string &p : {gone, a, b})
        f.document().openFile(wxString::FromUTF8(p));
    // The newest comes first: opened in the order c, a, b, the files are listed as b, a, c. The
    // settings are already written while the window is still open.
    EXPECT_EQ(cfgValue("Recent/file1"), b);
    EXPECT_EQ(cfgValue("Recent/file2"), a);
    EXPECT_EQ(cfgValue("path"), b); // the existing keys keep their meaning
    closeFrame();

    std::filesystem::remove(gone);
    MyFrame &again = open();
    // The removed file is still listed after the start, as the list is not checked against the
    // disk until an entry is chosen.
    ASSERT_EQ(again.document().recentFiles().GetCount(), 3u);
    command(wxID_FILE2);
    EXPECT_EQ(text(again), "1000\n");
    EXPECT_EQ(again.getCurPath().utf8_string(), a);
    dialogs.queue(wxID_OK);
    // Opening the second entry can change the order of the first two at most, so the third is
    // still the removed file. Choosing it brings up a message and takes it off the list, which
    // leaves two.
    command(wxID_FILE3);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Open a program file: " + gone + " is no longer there."});
    EXPECT_EQ(again.document().recentFiles().GetCount(), 2u);
}

// ---- The window's room ----

TEST_F(GuiTest, TheWindowKeepsItsSizeAndSash)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    EXPECT_EQ(f.GetSize(), wxSize(640, 480));
    EXPECT_TRUE(f.splitter()->IsSplit());
    EXPECT_EQ(f.splitter()->GetWindow1(), f.editor()); // the editor above the notebook
    f.SetSize(wxRect(60, 70, 800, 600));
    // The window manager may apply the size late, and closing before it has done so would store
    // the old one.
    ASSERT_TRUE(pumpUntil([&] { return f.GetSize() == wxSize(800, 600); })) << f.GetSize().x << "x" << f.GetSize().y;
    f.splitter()->SetSashPosition(150);
    closeFrame();
    EXPECT_EQ(cfgValue("window_width"), "800");
    EXPECT_EQ(cfgValue("window_height"), "600");
    EXPECT_EQ(cfgValue("sash"), "150");
    MyFrame &again = open();
    EXPECT_EQ(again.GetSize(), wxSize(800, 600));
    // The sash is waited for, as it may reach its place only once the window has been laid out,
    // while the size is right as soon as the window is open.
    EXPECT_TRUE(pumpUntil([&] { return again.splitter()->GetSashPosition() == 150; }));
}

} // namespace

namespace {

// ---- Text the editor must not keep, and a program of a million lines ----

TEST_F(GuiTest, ANulByteInsertedBecomesASpaceAndIsNeverSaved)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string p = file("p.frq", "1000\n");
    MyFrame &f = open({p});
    // Moves to the end of the text, so that the bytes go in after "1000" and its line break.
    f.editor()->DocumentEnd();
    // As a paste brings it; the two numbers stay two.
    f.editor()->AddTextRaw("2000\0" "3000\n", 10);
    // The length given is 4 + 1 + 5 = 10, counting the NUL, where a plain C string would end after
    // "2000". The literal is in two parts so that the digits of 3000 are not read as part of the
    // octal escape.
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "1000\n2000 3000\n"; })) << text(f);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), ProgramEditor::nulRemovedText);
    command(Menu_Save);
    EXPECT_EQ(slurp(p), "1000\n2000 3000\n");
}

TEST_F(GuiTest, CtrlEndInAMillionLinesStylesOnlyWhatIsShown)
{
    writeCfg("port=/dev/zelt-none\n");
    std::string program;
    for (int i = 0; i < 1000000; ++i)
        program += "dwell 1\n";
    const std::string p = file("big.frq", program);
    MyFrame &f = open({p});
    ProgramEditor &e = *f.editor();
    const int keyword = static_cast<int>(Token::keyword);
    // Waits for the first lines to be styled, so the time taken below is that of the jump and not
    // of the loading.
    ASSERT_TRUE(pumpUntil([&] { return e.GetStyleAt(0) == keyword; }));
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    const auto start = std::chrono::steady_clock::now();
    keys.Char(WXK_END, wxMOD_CONTROL);
    // The break after the last "dwell 1" makes 1,000,001 lines; less 2 gives 999,999, the last one
    // with text, counted from 0.
    const int lastLine = e.GetLineCount() - 2; // the last "dwell 1"; an empty line follows
    ASSERT_TRUE(pumpUntil([&] { return e.GetStyleAt(e.PositionFromLine(lastLine)) == keyword; }, 10000));
    // The time is printed for the reader and not checked. The limit is the one given to the wait
    // above.
    std::printf("Ctrl-End showed the styled end after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    // The lines between were never styled.
    EXPECT_EQ(e.GetStyleAt(e.PositionFromLine(500000)), 0);
    // They are once they come into view.
    e.ScrollToLine(500000);
    EXPECT_TRUE(pumpUntil([&] { return e.GetStyleAt(e.PositionFromLine(500001)) == keyword; }));
}

} // namespace

namespace {

TEST_F(GuiTest, StepsShorterThanTheirCommandsOnTheLineAreMarkedAsWarnings)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("dwell 0.001\n1000 2000\ndwell 1\n3000\n");
    // Asks for the preview at once instead of waiting for a pause in the typing.
    f.refreshPreview();
    // The preview is worked out apart from the request. When the number shown equals the number
    // asked for, the marks belong to the latest text and not to an earlier one.
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_EQ(e.typingErrorLine(), 0u); // a warning, not an error
    EXPECT_EQ(e.typingWarningLines(), std::vector<unsigned int>{2});
    // IndicatorAllOnFor gives a bit for each indicator at a position, so nonzero means marked. One
    // character in is inside "2000" or "1000" rather than at its edge; the step after the longer
    // dwell has no mark.
    EXPECT_NE(e.IndicatorAllOnFor(e.PositionFromLine(1) + 1), 0);
    EXPECT_EQ(e.IndicatorAllOnFor(e.PositionFromLine(3) + 1), 0);
    // Slower steps take the mark away.
    e.SetValue("dwell 0.01\n1000 2000\n");
    f.refreshPreview();
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_TRUE(e.typingWarningLines().empty());
}

} // namespace
