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
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    wxUIActionSimulator keys;
    keys.Text("2000 3000");
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "2000 3000"; })) << text(f);
    EXPECT_EQ(f.GetTitle(), "*Untitled - Zelt"); // changed, not saved
    keys.Char('z', wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return text(f).empty(); })) << text(f);
    EXPECT_TRUE(pumpUntil([&] { return f.GetTitle() == "Untitled - Zelt"; }));
    keys.Char('z', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_TRUE(pumpUntil([&] { return text(f) == "2000 3000"; })) << text(f);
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
    auto find = [&](wxEventType type, const char *what) {
        wxFindDialogEvent event(type, wxID_ANY);
        event.SetFindString(what);
        event.SetFlags(wxFR_DOWN);
        f.OnFindDialog(event);
        return std::make_pair(f.editor()->GetSelectionStart(), f.editor()->GetSelectionEnd());
    };
    EXPECT_EQ(find(wxEVT_FIND, "dwell"), std::make_pair(0, 5));
    EXPECT_EQ(find(wxEVT_FIND_NEXT, "dwell"), std::make_pair(13, 18));
    EXPECT_EQ(find(wxEVT_FIND_NEXT, "dwell"), std::make_pair(0, 5)); // round again
    find(wxEVT_FIND_NEXT, "sweep");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "\"sweep\" was not found");
    EXPECT_EQ(f.editor()->GetSelectionStart(), 0); // the last place found stays
}

TEST_F(GuiTest, ReplaceTakesOnePlaceOrAllInOneUndoStep)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("1000 dwell 1\n1000\n10000\n");
    f.editor()->EmptyUndoBuffer();
    f.editor()->SetSelection(0, 0);
    auto send = [&](wxEventType type, const char *what, const char *with, int flags) {
        wxFindDialogEvent event(type, wxID_ANY);
        event.SetFindString(what);
        event.SetReplaceString(with);
        event.SetFlags(flags);
        f.OnFindDialog(event);
        return std::make_pair(f.editor()->GetSelectionStart(), f.editor()->GetSelectionEnd());
    };
    EXPECT_EQ(send(wxEVT_FIND, "1000", "", wxFR_DOWN), std::make_pair(0, 4));
    // The place found is replaced, and the next one found.
    EXPECT_EQ(send(wxEVT_FIND_REPLACE, "1000", "1500", wxFR_DOWN), std::make_pair(13, 17));
    EXPECT_EQ(text(f), "1500 dwell 1\n1000\n10000\n");
    // Whole words only, and a replacement that holds the text is not found again.
    send(wxEVT_FIND_REPLACE_ALL, "1000", "1000 1000", wxFR_DOWN | wxFR_WHOLEWORD);
    EXPECT_EQ(text(f), "1500 dwell 1\n1000 1000\n10000\n");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "1 replaced");
    f.editor()->Undo();
    EXPECT_EQ(text(f), "1500 dwell 1\n1000\n10000\n") << "one undo takes back all of Replace All";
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
    for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxFindReplaceDialog *>(w))
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetData()->GetFindString(), "dwell");
    EXPECT_NE(dialog->GetData()->GetFlags() & wxFR_DOWN, 0) << "Find searches down unless told otherwise";
    dialog->Close();
    ASSERT_TRUE(pumpUntil([&] {
        return std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                            [](wxWindow *w) { return dynamic_cast<wxFindReplaceDialog *>(w) != nullptr; });
    }));
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    wxUIActionSimulator keys;
    auto selectionAfter = [&](int key, int modifiers, int expectedStart) {
        keys.Char(key, modifiers);
        pumpUntil([&] { return f.editor()->GetSelectionStart() == expectedStart; });
        return f.editor()->GetSelectionStart();
    };
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_NONE, 13), 13);
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_NONE, 26), 26);
    EXPECT_EQ(selectionAfter(WXK_F3, wxMOD_SHIFT, 13), 13);
    EXPECT_EQ(f.editor()->GetSelectedText(), "dwell");
}

struct CtrlKey {
    int command;
    int key;
    int modifiers;
    const char *shown; ///< the key as the menu shows it
    const char *dialog; ///< the dialog the key opens
};

void PrintTo(const CtrlKey &k, std::ostream *os)
{
    *os << k.shown;
}

class CtrlKeys : public GuiTest, public ::testing::WithParamInterface<CtrlKey> {};

TEST_P(CtrlKeys, WorkAndTheMenuShowsThemBesideTheAltKeys)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const wxString label = f.GetMenuBar()->FindItem(GetParam().command)->GetItemLabel();
    EXPECT_NE(label.Find(GetParam().shown), wxNOT_FOUND) << label;
    EXPECT_NE(label.Find("\tAlt-"), wxNOT_FOUND) << label;
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    dialogs.queue(wxID_CANCEL);
    wxUIActionSimulator().Char(GetParam().key, GetParam().modifiers);
    ASSERT_TRUE(pumpUntil([&] { return dialogs.answers.empty(); })) << GetParam().shown << " did nothing";
    EXPECT_EQ(dialogs.shown.back(), GetParam().dialog);
}

INSTANTIATE_TEST_SUITE_P(Keys, CtrlKeys,
                         ::testing::Values(CtrlKey{Menu_Open, 'o', wxMOD_CONTROL, "Ctrl-O", "Open a program file"},
                                           CtrlKey{Menu_Save, 's', wxMOD_CONTROL, "Ctrl-S", "Save program file"},
                                           CtrlKey{Menu_SaveAs, 's', wxMOD_CONTROL | wxMOD_SHIFT, "Ctrl-Shift-S",
                                                   "Save program file"}));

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
    f.editor()->SetValue("dwell 1\n1000\n2000\n3000");
    f.editor()->SetSelection(0, 0);
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    const std::string typed = GetParam().typed;
    dialogs.queue(wxID_OK, [typed](wxDialog *d) { dynamic_cast<wxTextEntryDialog *>(d)->SetValue(typed); });
    wxUIActionSimulator().Char('g', wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return dialogs.answers.empty(); })) << "Ctrl-G asks for the line";
    EXPECT_EQ(dialogs.shown.back(), "Go to Line");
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
    EXPECT_FALSE(f.editor()->CanUndo());
    EXPECT_EQ(f.GetTitle().utf8_string(), prog + " - Zelt");
}

struct Encoding {
    const char *name;
    std::string bytes;
    const char *text; // in the editor, as UTF-8
};

void PrintTo(const Encoding &e, std::ostream *os)
{
    *os << e.name;
}

class FileEncoding : public GuiTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(FileEncoding, IsReadAsUtf8OrElseLatin1AndSavedAsUtf8)
{
    const std::string prog = file("p.frq", GetParam().bytes);
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    EXPECT_EQ(text(f), GetParam().text);
    EXPECT_FALSE(f.editor()->IsModified());
    command(Menu_Save);
    EXPECT_EQ(slurp(prog), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FileEncoding, ::testing::Values(
    Encoding{"Utf8", "print caf\xc3\xa9\n", "print caf\xc3\xa9\n"},
    Encoding{"Utf8WithMark", "\xef\xbb\xbf" "1000\n", "1000\n"},
    Encoding{"Latin1", "print caf\xe9\n", "print caf\xc3\xa9\n"},
    Encoding{"CutShort", "print caf\xc3", "print caf\xc3\x83"}));

class RunErrors : public WindowOnEmulator {
protected:
    void runToItsEnd()
    {
        command(Menu_Run);
        ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    }
};

TEST_F(RunErrors, AnErrorIsMarkedAndLeadsToItsLine)
{
    frame->editor()->SetValue("dwell 0.01\n1000\nfoo\n2000\n");
    runToItsEnd();
    EXPECT_EQ(frame->editor()->errorMarkerLine(), 3u);
    EXPECT_EQ(frame->notebook()->GetSelection(), 1);

    // A double click on the message, as a user makes it.
    frame->Raise();
    wxStaticText *message = frame->runView().errorLabel();
    ASSERT_TRUE(pumpUntil([&] { return message->IsShownOnScreen(); }));
    wxUIActionSimulator mouse;
    mouse.MouseMove(message->ClientToScreen(wxPoint(10, 10)));
    pumpUntil([] { return false; }, 50);
    mouse.MouseDblClick();
    ProgramEditor *e = frame->editor();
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
    e->InsertText(e->PositionFromLine(2), "3000 "); // another line: the marker stays
    EXPECT_EQ(e->errorMarkerLine(), 2u);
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

TEST_P(UnsavedText, IsSavedDroppedOrKeptAsTheUserSays)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    MyFrame &f = open();
    f.editor()->AppendText("2000\n");
    ASSERT_EQ(f.GetTitle().utf8_string(), "*" + prog + " - Zelt");
    const Unsaved u = GetParam();
    dialogs.queue(u.answer);
    if (u.action == Menu_Open && u.answer != wxID_CANCEL)
        dialogs.queue(wxID_CANCEL); // the Open dialog itself
    if (u.action == Menu_Quit) {
        // The close box, as the window manager asks.
        EXPECT_EQ(f.Close(false), u.answer != wxID_CANCEL);
    } else {
        command(u.action);
    }
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0],
              "Unsaved Changes: The program \"p.frq\" has changes that are not saved.\nSave them first?");
    EXPECT_EQ(dialogs.shown.size(), u.action == Menu_Open && u.answer != wxID_CANCEL ? 2u : 1u);
    EXPECT_EQ(slurp(prog), u.answer == wxID_YES ? "1000\n2000\n" : "1000\n");
    if (u.answer == wxID_CANCEL) {
        EXPECT_EQ(text(f), "1000\n2000\n");
        EXPECT_EQ(f.GetTitle().utf8_string(), "*" + prog + " - Zelt");
        EXPECT_FALSE(f.IsBeingDeleted());
    } else if (u.action == Menu_New) {
        EXPECT_EQ(text(f), "");
        EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    }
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

TEST_P(RunStartWithADraft, AsksBeforeTheRunReplacesIt)
{
    auto sim = startEmulator();
    const std::string stored = file("stored.frq", "1000\n");
    const std::string other = file("other.frq", "dwell 0.01\n3000\n");
    writeCfg("port=" + sim->path() + "\npath=" + stored + "\n");
    std::string error;
    ASSERT_TRUE(Drafts(tmp / "state/zelt").write(stored, "1000\n2000\n", &error)) << error;
    dialogs.queue(wxID_YES); // Restore
    dialogs.queue(GetParam().answer);
    MyFrame &f = open({"-r", other});
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0], "Restore Draft: Zelt ended without saving the changes to \"stored.frq\".\n"
                                "Restore them from the draft it kept?");
    EXPECT_EQ(dialogs.shown[1], "Unsaved Changes: The program \"stored.frq\" has changes that are not saved.\n"
                                "Save them first?");
    EXPECT_EQ(f.runView().engine() != nullptr, GetParam().runs);
    EXPECT_EQ(text(f), GetParam().runs ? "dwell 0.01\n3000\n" : "1000\n2000\n");
    EXPECT_EQ(slurp(stored), GetParam().stored);
    if (f.runView().engine() != nullptr) {
        EXPECT_TRUE(pumpUntil([&] { return !f.running; }, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RunStartWithADraft, ::testing::Values(
    DraftStart{"Save", wxID_YES, true, "1000\n2000\n"},
    DraftStart{"DontSave", wxID_NO, true, "1000\n"},
    DraftStart{"Cancel", wxID_CANCEL, false, "1000\n"}));

// ---- Drafts ----

/// Runs a shell command on the test's display; false when it fails or times out.
bool sh(const std::string &command)
{
    return std::system(("timeout 30 " + command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST_F(GuiTest, TextTypedBeforeAKillComesBackFromItsDraft)
{
    if (!sh("xdotool version"))
        GTEST_SKIP() << "xdotool is not installed";
    // The real program, from a folder of its own, typed into as a user types.
    std::filesystem::create_directories(tmp / "bin");
    std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/zelt", tmp / "bin/zelt");
    file("bin/zelt.cfg", "port=/dev/zelt-none\n");
    const std::string prog = file("p.frq", "1000\n");
    const std::string state = tmp / "state";
    auto start = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            execl((tmp / "bin/zelt").c_str(), "zelt", prog.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const std::string window = "xdotool search --sync --onlyvisible --name '^.*p\\.frq - Zelt$' ";
    pid_t zelt = start();
    ASSERT_TRUE(sh(window + "windowfocus --sync type --delay 30 ' 2000 3000 '"));
    const std::string draft = Drafts(state + "/zelt").pathOf(prog);
    const bool drafted = pumpUntil([&] { return slurp(draft).find(" 2000 3000 ") != std::string::npos; }, 15000);
    kill(zelt, SIGKILL);
    waitpid(zelt, nullptr, 0);
    ASSERT_TRUE(drafted) << "draft: '" << slurp(draft) << "'";
    const std::string typed = slurp(draft); // the file's text with the typing in it
    ASSERT_EQ(typed.size(), std::string("1000\n 2000 3000 ").size());

    zelt = start();
    // Keys that come before a window is ready for them are lost: each is
    // given again until it has taken effect.
    const std::string question = "xdotool search --onlyvisible --name '^Restore Draft$' ";
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --name '^Restore Draft$'"));
    for (int i = 0; i < 30 && sh(question); ++i) {
        sh(question + "windowfocus --sync key Return"); // Restore
        pumpUntil([] { return false; }, 500);
    }
    // Restored, and unsaved until Ctrl-S.
    const std::string restored = "xdotool search --onlyvisible --name '^\\*.*p\\.frq - Zelt$' ";
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --name '^\\*.*p\\.frq - Zelt$'"));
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
    const Drafts drafts(tmp / "state/zelt");
    f.editor()->AppendText("2000\n");
    f.document().writeDraft(); // as the timer does, a few seconds later
    std::string kept;
    ASSERT_TRUE(drafts.read(prog, kept));
    EXPECT_EQ(kept, "1000\n2000\n");
    command(Menu_Save);
    EXPECT_FALSE(drafts.read(prog, kept));
}

TEST_F(GuiTest, ADiscardedDraftIsGone)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    const Drafts drafts(tmp / "state/zelt");
    std::string error, kept;
    ASSERT_TRUE(drafts.write(prog, "2000\n", &error));
    dialogs.queue(wxID_NO); // Discard
    MyFrame &f = open();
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
    EXPECT_EQ(cfgValue("Recent/file1"), b);
    EXPECT_EQ(cfgValue("Recent/file2"), a);
    EXPECT_EQ(cfgValue("path"), b); // the existing keys keep their meaning
    closeFrame();

    std::filesystem::remove(gone);
    MyFrame &again = open();
    ASSERT_EQ(again.document().recentFiles().GetCount(), 3u);
    command(wxID_FILE2);
    EXPECT_EQ(text(again), "1000\n");
    EXPECT_EQ(again.getCurPath().utf8_string(), a);
    dialogs.queue(wxID_OK);
    command(wxID_FILE3);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Open a program file: " + gone + " is no longer there."});
    EXPECT_EQ(again.document().recentFiles().GetCount(), 2u);
}

// ---- Preview ----

/// Waits for the preview of the text as it is now, not of an earlier one.
bool previewOfTheText(MyFrame &f)
{
    f.refreshPreview();
    return pumpUntil([&] { return f.previewShown() == f.previewAsked() && f.preview()->timeline() != nullptr; },
                     5000);
}

TEST_F(GuiTest, TheFirstErrorIsMarkedWhileTypingAndTheMouseOnItSaysWhy)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("dwell 1\n1000\nfoo 3\n2000\n");
    f.refreshPreview();
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_EQ(e.typingErrorLine(), 3u);
    const int onIt = e.PositionFromLine(2) + 1;
    EXPECT_NE(e.IndicatorAllOnFor(onIt), 0) << "the line is underlined";
    EXPECT_EQ(e.IndicatorAllOnFor(e.PositionFromLine(1) + 1), 0) << "and no other";

    // The mouse resting on the line shows the message.
    f.Raise();
    const wxPoint at = e.ClientToScreen(e.PointFromPosition(onIt) + wxPoint(2, e.TextHeight(2) / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(at);
    ASSERT_TRUE(pumpUntil([&] { return e.CallTipActive(); }, 3000)) << "no tip over the error";

    // Mended, the mark goes.
    e.SetValue("dwell 1\n1000\nduty 3\n2000\n");
    ASSERT_TRUE(previewOfTheText(f));
    EXPECT_EQ(e.typingErrorLine(), 0u);
    EXPECT_EQ(e.IndicatorAllOnFor(onIt), 0);
}

TEST_F(GuiTest, AKeywordAndASpaceShowTheFormOfItsStatement)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    keys.Text("1000 ");
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "1000 "; }));
    EXPECT_FALSE(e.CallTipActive()) << "a number has no form to show";
    keys.Text("Wave ");
    ASSERT_TRUE(pumpUntil([&] { return e.CallTipActive(); })) << text(f);
    keys.Char(WXK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return !e.CallTipActive(); }));
}

TEST_F(GuiTest, CtrlSpaceCompletesKeywordsAndAfterGotoTheLabels)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("label warm\n1000\nlabel cool 2000\n");
    e.DocumentEnd();
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    keys.Text("dw");
    keys.Char(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return e.AutoCompActive(); })) << text(f);
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "label warm\n1000\nlabel cool 2000\ndwell"; })) << text(f);
    keys.Text(" 1");
    keys.Char(WXK_RETURN);
    keys.Text("goto w");
    keys.Char(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return e.AutoCompActive(); })) << text(f);
    keys.Char(WXK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return text(f) == "label warm\n1000\nlabel cool 2000\ndwell 1\ngoto warm"; }))
        << text(f);
}

TEST_F(GuiTest, F1OpensTheHelpAtTheStatementUnderTheCaret)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    std::filesystem::copy(std::string(ZELT_SOURCE_DIR) + "/help", tmp / "help");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    ProgramEditor &e = *f.editor();
    e.SetValue("dwell 1\nsweep 100 200 10\n");
    e.GotoPos(e.PositionFromLine(1) + 2); // inside "sweep"
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator().Char(WXK_F1);
    ASSERT_TRUE(pumpUntil([&] { return f.helpController() != nullptr && f.helpController()->GetHelpWindow() != nullptr; }));
    wxHtmlWindow *page = f.helpController()->GetHelpWindow()->GetHtmlWindow();
    EXPECT_TRUE(pumpUntil([&] { return page->GetOpenedAnchor() == "sweep"; })) << page->GetOpenedAnchor();
    EXPECT_NE(page->GetOpenedPage().Find("/language.html"), wxNOT_FOUND) << page->GetOpenedPage();
    std::filesystem::current_path(cwd);
}

TEST_F(GuiTest, ThePreviewFollowsTheTextWithItsExactSteps)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::uint64_t before = f.previewAsked();
    f.editor()->SetValue("dwell 0.5\n1000 2000\nprogram b\n300");
    // Worked out by itself once typing stops.
    ASSERT_TRUE(pumpUntil([&] { return f.previewAsked() > before && f.previewShown() == f.previewAsked(); }, 5000));
    ASSERT_NE(f.preview()->timeline(), nullptr);
    EXPECT_EQ(timelineCsvRows(*f.preview()->timeline()), "0,A,0,50,square,0\n"
                                             "1,B,0,50,square,0\n"
                                             "1,A,1000,50,square,2\n"
                                             "501,A,2000,50,square,2\n"
                                             "1001,A,0,50,square,3\n"
                                             "1001,B,300,50,square,4\n"
                                             "1501,A,0,50,square,0\n"
                                             "1501,B,0,0,low,0\n");
    EXPECT_EQ(f.preview()->lineAt(600), 2u);
    EXPECT_EQ(f.preview()->describe(600), "0:00:00.600   A 2 kHz 50%   B 0 Hz 50%   line 2");

    f.editor()->SetValue("1000\nfoo");
    ASSERT_TRUE(pumpUntil([&] { return f.preview()->timeline() == nullptr; }, 5000));
    EXPECT_EQ(f.preview()->message(), "ERROR: foo\nnear line 2:\n   foo");

    f.editor()->SetValue("label a\n1000\ngoto a");
    ASSERT_TRUE(pumpUntil([&] { return f.preview()->timeline() != nullptr; }, 10000));
    EXPECT_EQ(f.preview()->note(), "only the first 60 minutes are shown: the program runs longer");
}

/// The preview of `program` on its page, shown on the screen.
PreviewPlot *shownPlot(MyFrame &f, const char *program)
{
    f.editor()->SetValue(program);
    if (!previewOfTheText(f))
        return nullptr;
    PreviewPlot *plot = f.preview();
    f.notebook()->SetSelection(2);
    f.Raise();
    if (!pumpUntil([&] { return plot->IsShownOnScreen() && plot->GetClientSize().x > 300; }))
        return nullptr;
    return plot;
}

/// Clicks the plot where program time `ms` is drawn; returns that x.
int clickAt(PreviewPlot *plot, std::int64_t ms)
{
    const wxSize size = plot->GetClientSize();
    int x = 0;
    while (plot->timeAt(x, size) < ms)
        ++x;
    wxUIActionSimulator mouse;
    mouse.MouseMove(plot->ClientToScreen(wxPoint(x, size.y / 3)));
    pumpUntil([] { return false; }, 50);
    mouse.MouseClick();
    return x;
}

TEST_F(GuiTest, ClickingAStepSelectsItsLineAndTheViewZooms)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    PreviewPlot *plot = shownPlot(f, "dwell 10\n1000\n2000\n3000\n");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->viewEnd(), 30001);
    // A click in the middle third: the step of line 3.
    const int x = clickAt(plot, 15000);
    ProgramEditor *e = f.editor();
    EXPECT_TRUE(pumpUntil([&] { return e->GetSelectionStart() == e->PositionFromLine(2); }));
    plot->zoom(0.5, x);
    EXPECT_NEAR(static_cast<double>(plot->viewEnd() - plot->viewStart()), 15000, 2);
    plot->showAll();
    EXPECT_EQ(plot->viewStart(), 0);
    EXPECT_EQ(plot->viewEnd(), 30001);
}

TEST_F(GuiTest, ThePlotZoomsPansAndShowsAllWithTheKeys)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    PreviewPlot *plot = shownPlot(f, "dwell 10\n1000\n2000\n3000\n");
    ASSERT_NE(plot, nullptr);
    // A click gives the plot the keys (and, on the first step, its line).
    clickAt(plot, 2000);
    wxUIActionSimulator ui;
    ProgramEditor *e = f.editor();
    EXPECT_TRUE(pumpUntil([&] { return e->GetSelectionStart() == e->PositionFromLine(1); }))
        << "the first step is line 2's, not the start's";
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == plot; }));
    auto span = [&] { return plot->viewEnd() - plot->viewStart(); };
    ui.Char('+');
    ASSERT_TRUE(pumpUntil([&] { return span() < 30001; }));
    EXPECT_NEAR(static_cast<double>(span()), 24001, 2);
    ui.Char(WXK_RIGHT);
    EXPECT_TRUE(pumpUntil([&] { return plot->viewStart() > 0; }));
    const std::int64_t start = plot->viewStart();
    ui.Char(WXK_LEFT);
    EXPECT_TRUE(pumpUntil([&] { return plot->viewStart() < start; }));
    ui.Char('-');
    ui.Char('-');
    ui.Char(WXK_HOME);
    EXPECT_TRUE(pumpUntil([&] { return plot->viewStart() == 0 && plot->viewEnd() == 30001; }));
}

TEST_F(GuiTest, ZeroHertzIsDrawnOnALineOfItsOwnBelowTheLowestDecade)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n100\nprogram b\n300\nprogram a\n1000\n"); // A is held high while B plays
    ASSERT_TRUE(previewOfTheText(f));
    const PreviewPlot *plot = f.preview();
    const wxSize size(600, 300);
    wxBitmap bitmap(size);
    {
        wxMemoryDC dc(bitmap);
        plot->render(dc, size);
    }
    const wxImage image = bitmap.ConvertToImage();
    // Channel A's colour in the column of each second's step.
    auto cyanAt = [&](std::int64_t ms) {
        int x = 0;
        while (plot->timeAt(x, size) < ms)
            ++x;
        std::vector<int> rows;
        for (int y = 0; y < size.y; ++y)
            if (image.GetRed(x, y) == 0 && image.GetGreen(x, y) == 255 && image.GetBlue(x, y) == 255)
                rows.push_back(y);
        return rows;
    };
    const int zero = plot->yOf(0, size), hundred = plot->yOf(100, size);
    EXPECT_GT(zero, hundred + 4) << "0 Hz lies below the lowest decade, apart from it";
    auto near = [](const std::vector<int> &rows, int y) {
        return std::any_of(rows.begin(), rows.end(), [y](int r) { return std::abs(r - y) <= 1; });
    };
    EXPECT_TRUE(near(cyanAt(1500), zero)) << "the 0 Hz step is on its line";
    EXPECT_FALSE(near(cyanAt(1500), hundred));
    EXPECT_TRUE(near(cyanAt(500), hundred)) << "100 Hz stays on its decade, inside the frame";
}

struct AxisCase {
    const char *program;
    std::vector<double> labelled;
    std::size_t between; ///< fainter lines
};

class FrequencyAxis : public GuiTest, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(FrequencyAxis, LabelsTwoAndFiveWithinEachDecadeOfANarrowRange)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue(GetParam().program);
    ASSERT_TRUE(previewOfTheText(f));
    std::vector<double> labelled;
    std::size_t between = 0;
    for (const PreviewPlot::FrequencyTick &t : f.preview()->frequencyTicks())
        t.labelled ? labelled.push_back(t.hz) : void(++between);
    ASSERT_EQ(labelled.size(), GetParam().labelled.size());
    for (std::size_t i = 0; i < labelled.size(); ++i)
        EXPECT_NEAR(labelled[i], GetParam().labelled[i], 1e-6);
    EXPECT_EQ(between, GetParam().between);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FrequencyAxis,
                         ::testing::Values(AxisCase{"dwell 1\n200 800\n", {100, 200, 500, 1000}, 6},
                                           AxisCase{"dwell 1\n20 800\n", {10, 20, 50, 100, 200, 500, 1000}, 12},
                                           AxisCase{"dwell 1\n20 8000\n", {10, 100, 1000, 10000}, 0}));

TEST_F(GuiTest, TheViewMenuMakesTheFrequencyAxisLinear)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n250 500 750\n");
    ASSERT_TRUE(previewOfTheText(f));
    const PreviewPlot *plot = f.preview();
    const wxSize size(600, 300);
    // Halfway between 250 and 750 Hz lies 500 Hz on a linear axis only.
    auto offMiddle = [&] {
        return std::abs((plot->yOf(250, size) + plot->yOf(750, size)) / 2 - plot->yOf(500, size));
    };
    EXPECT_GT(offMiddle(), 5);
    wxCommandEvent check(wxEVT_MENU, Menu_LinearAxis);
    check.SetInt(1);
    f.ProcessWindowEvent(check);
    EXPECT_TRUE(plot->linear());
    EXPECT_LE(offMiddle(), 1);
    EXPECT_EQ(plot->frequencyTicks().back().hz, 1000);
}

TEST_F(GuiTest, TheLegendIsShownAndTheLastTimeLabelIsNotCut)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 10\n1000\n2000\n"); // 0:00:20 falls on the right edge
    ASSERT_TRUE(previewOfTheText(f));
    const wxSize size(600, 300);
    wxBitmap bitmap(size);
    {
        wxMemoryDC dc(bitmap);
        f.preview()->render(dc, size);
    }
    const wxImage image = bitmap.ConvertToImage();
    auto lit = [&](int x, int y) { return image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) > 150; };
    // The time labels' row: text near the right edge, none touching it.
    bool nearRight = false, atEdge = false;
    for (int y = size.y - 18; y < size.y; ++y) {
        for (int x = size.x - 60; x < size.x - 2; ++x)
            nearRight = nearRight || lit(x, y);
        atEdge = atEdge || lit(size.x - 1, y) || lit(size.x - 2, y);
    }
    EXPECT_TRUE(nearRight) << "the last label is drawn";
    EXPECT_FALSE(atEdge) << "and not cut at the edge";
    // The legend's "held low" swatch, on the top line.
    bool swatch = false;
    for (int y = 0; y < 20; ++y)
        for (int x = size.x / 2; x < size.x; ++x)
            swatch = swatch || (image.GetRed(x, y) == 150 && image.GetGreen(x, y) == 60 && image.GetBlue(x, y) == 60);
    EXPECT_TRUE(swatch) << "the legend shows held low's colour";
}

TEST_F(RunErrors, TheCursorFollowsTheRunAndTheGaugeShowsItsShare)
{
    // Eight seconds: the run is still going when the cursor has moved on.
    frame->editor()->SetValue("dwell 0.4\n100 200 300 400 500 600 700 800 900 1000\n"
                              "100 200 300 400 500 600 700 800 900 1000");
    ASSERT_TRUE(previewOfTheText(*frame));
    command(Menu_Run);
    PreviewPlot *plot = frame->preview();
    ASSERT_TRUE(pumpUntil([&] { return plot->cursor() > 0; }, 5000));
    const std::int64_t first = plot->cursor();
    EXPECT_TRUE(pumpUntil([&] { return plot->cursor() >= first + 300; }, 5000)) << first << " " << plot->cursor();
    EXPECT_TRUE(pumpUntil([&] { return frame->runView().progressGauge()->IsShown() && frame->runView().progressGauge()->GetValue() > 0; }));
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    EXPECT_EQ(plot->cursor(), -1);
    EXPECT_FALSE(frame->runView().progressGauge()->IsShown());
}

TEST_F(GuiTest, TheKeysAndTheCaretComeBackToTheEditorWhenARunEnds)
{
    writeCfg("port=emulator\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 0.05\n1000\n2000\n");
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    f.editor()->GotoPos(15); // line 2, after "1000"
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return !f.running; }, 10000));
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    EXPECT_EQ(f.editor()->GetCurrentPos(), 15);
    // The user types on where he was.
    wxUIActionSimulator keys;
    keys.Text("5");
    EXPECT_TRUE(pumpUntil([&] { return text(f) == "dwell 0.05\n10005\n2000\n"; })) << text(f);
}

TEST_F(GuiTest, CtrlPageDownAndUpTurnTheOutputPagesFromTheEditor)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue(std::string(300, '1') + "\n");
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    ASSERT_EQ(f.notebook()->GetSelection(), 0);
    wxUIActionSimulator keys;
    keys.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return f.notebook()->GetSelection() == 1; }));
    keys.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return f.notebook()->GetSelection() == 2; }));
    keys.Char(WXK_PAGEUP, wxMOD_CONTROL);
    EXPECT_TRUE(pumpUntil([&] { return f.notebook()->GetSelection() == 1; }));
    EXPECT_EQ(f.editor()->GetXOffset(), 0) << "the text moved sideways";
}

TEST_F(GuiTest, ThePlotShowsWhenItHasTheKeys)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000 2000");
    ASSERT_TRUE(previewOfTheText(f));
    f.Raise();
    f.notebook()->SetSelection(2);
    const wxSize size(400, 200);
    // The left edge, halfway down: lit by the ring, dark without it.
    auto edge = [&] {
        wxBitmap bitmap(size);
        {
            wxMemoryDC dc(bitmap);
            f.preview()->render(dc, size);
        }
        const wxImage image = bitmap.ConvertToImage();
        int lit = 0;
        for (int y = size.y / 4; y < size.y * 3 / 4; ++y)
            lit += image.GetRed(1, y) > 100 ? 1 : 0;
        return lit;
    };
    f.preview()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.preview(); }));
    EXPECT_GT(edge(), 10);
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    EXPECT_EQ(edge(), 0);
}

TEST_F(GuiTest, ThePreviewExportsAsPngAndSvg)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000 2000");
    ASSERT_TRUE(previewOfTheText(f));
    // The mouse rests on the plot: the page shows the step there, an export its caption.
    wxMouseEvent hover(wxEVT_MOTION);
    hover.m_x = f.preview()->GetClientSize().x / 2;
    hover.m_y = f.preview()->GetClientSize().y / 2;
    f.preview()->ProcessWindowEvent(hover);
    const std::string png = tmp / "p.png", svg = tmp / "p.svg";
    ASSERT_TRUE(f.exportPreview(wxString::FromUTF8(png), false));
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    ASSERT_TRUE(f.exportPreview(wxString::FromUTF8(svg), true));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0).utf8_string(), "Wrote " + svg); // where to find it
    const std::string drawing = slurp(svg);
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    EXPECT_NE(drawing.find("stroke:#00FFFF"), std::string::npos); // channel A's line
    EXPECT_NE(drawing.find("The whole program: 0:00:02"), std::string::npos);
    EXPECT_EQ(drawing.find("line 2"), std::string::npos) << "no hover readout";
    EXPECT_FALSE(std::filesystem::exists(png + ".part"));

    dialogs.queue(wxID_OK);
    EXPECT_FALSE(f.exportPreview("/nonexistent/p.png", false));
    EXPECT_EQ(dialogs.shown,
              std::vector<std::string>{"Export the preview: Could not write /nonexistent/p.png:\nNo such file or directory"});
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
    ASSERT_TRUE(pumpUntil([&] { return f.GetSize() == wxSize(800, 600); })) << f.GetSize().x << "x" << f.GetSize().y;
    f.splitter()->SetSashPosition(150);
    closeFrame();
    EXPECT_EQ(cfgValue("window_width"), "800");
    EXPECT_EQ(cfgValue("window_height"), "600");
    EXPECT_EQ(cfgValue("sash"), "150");
    MyFrame &again = open();
    EXPECT_EQ(again.GetSize(), wxSize(800, 600));
    EXPECT_TRUE(pumpUntil([&] { return again.splitter()->GetSashPosition() == 150; }));
}

} // namespace

namespace {

// ---- Text the editor must not keep, and a program of a million lines ----

TEST_F(GuiTest, ANulByteInsertedIsTakenOutAndNeverSaved)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string p = file("p.frq", "1000\n");
    MyFrame &f = open({p});
    f.editor()->DocumentEnd();
    f.editor()->AddTextRaw("20\0" "00\n3000\n", 11); // as a paste brings it
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "1000\n2000\n3000\n"; })) << text(f);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), ProgramEditor::nulRemovedText);
    command(Menu_Save);
    EXPECT_EQ(slurp(p), "1000\n2000\n3000\n");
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
    ASSERT_TRUE(pumpUntil([&] { return e.GetStyleAt(0) == keyword; }));
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    const auto start = std::chrono::steady_clock::now();
    keys.Char(WXK_END, wxMOD_CONTROL);
    const int lastLine = e.GetLineCount() - 2; // the last "dwell 1"; an empty line follows
    ASSERT_TRUE(pumpUntil([&] { return e.GetStyleAt(e.PositionFromLine(lastLine)) == keyword; }, 10000));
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
    f.refreshPreview();
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_EQ(e.typingErrorLine(), 0u); // a warning, not an error
    EXPECT_EQ(e.typingWarningLines(), std::vector<unsigned int>{2});
    EXPECT_NE(e.IndicatorAllOnFor(e.PositionFromLine(1) + 1), 0);
    EXPECT_EQ(e.IndicatorAllOnFor(e.PositionFromLine(3) + 1), 0);
    // Slower steps take the mark away.
    e.SetValue("dwell 0.01\n1000 2000\n");
    f.refreshPreview();
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_TRUE(e.typingWarningLines().empty());
}

} // namespace
