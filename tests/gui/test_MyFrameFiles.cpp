// The window's files when something is wrong with them: nothing a user wrote
// is ever destroyed, and every refusal says why.

#include "ConfigFile.h"
#include "files/Drafts.h"
#include "GuiFixture.h"

#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- A stored program that is refused is no name to save to ----

struct Refused {
    // One way a stored program can be unfit to open, with the words the window must give for it. A
    // new case needs only another row in the table below.
    const char *name;
    // Runs on the stored path before the window opens, so the bad file is already there when the
    // settings name it.
    std::function<void(const std::string &)> make;
    // Only a part of the message: the test searches for it in the dialog's text, so the wording
    // around it may change.
    const char *says;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const Refused &r, std::ostream *os)
{
    *os << r.name;
}

class StoredProgramRefused : public GuiTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(StoredProgramRefused, SaveAsksWhereInsteadOfWritingOverIt)
{
    const std::string path = tmp / "stored.frq";
    GetParam().make(path);
    // Taken after the bad file is made and before the window sees it, this is the size that must
    // still be there at the end.
    const auto before = std::filesystem::file_size(path);
    writeCfg("port=/dev/zelt-none\npath=" + path + "\n");
    // Answers are queued ahead of the step that raises the dialog. The refusal appears during the
    // start, so by the time open() returns it is already in the list of dialogs shown.
    dialogs.queue(wxID_OK); // the refusal
    MyFrame &f = open();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find(GetParam().says), std::string::npos) << dialogs.shown[0];
    EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    f.editor()->AppendText("x");
    dialogs.queue(wxID_CANCEL);
    command(Menu_Save);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // A file dialog is recorded by its title alone, a message box as title, colon and text. The
    // exact match therefore proves that Save asked for a name and did not report an error.
    EXPECT_EQ(dialogs.shown[1], "Save program file");
    EXPECT_EQ(std::filesystem::file_size(path), before);
}

// The NUL case passes its length, since a string built from the bare literal would end at the NUL.
// The count is 8 for "dwell 1\n", 5 for "1000\n", 2 for the NUL and its line end and 5 for
// "2000\n", which makes 20; the NUL is alone on the third line.
INSTANTIATE_TEST_SUITE_P(Table, StoredProgramRefused, ::testing::Values(
    Refused{"NulByte", [](const std::string &p) { std::ofstream(p) << std::string("dwell 1\n1000\n\0\n2000\n", 20); },
            "holds a NUL byte on line 3"},
    Refused{"Oversized",
            [](const std::string &p) {
                // The temporary stream is closed at the end of this statement, so its five bytes
                // are in the file before the size is changed.
                std::ofstream(p) << "1000\n";
                // 20u << 20 is 20 MiB, 20971520 bytes, which is past the limit of 16 MiB or
                // 16777216. The file is stretched and not written out, which keeps the case quick.
                std::filesystem::resize_file(p, 20u << 20);
            },
            "is larger than 16 MiB"}));

TEST_F(GuiTest, AStoredProgramThatIsAFifoNeitherHangsNorIsSavedTo)
{
    const std::string path = tmp / "stored.frq";
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
    // start that opened the path without looking at its type first would never return.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    writeCfg("port=/dev/zelt-none\npath=" + path + "\n");
    dialogs.queue(wxID_OK);
    MyFrame &f = open();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find("not a regular file"), std::string::npos) << dialogs.shown[0];
    // With no current path, a later Save has no way back to the FIFO.
    EXPECT_EQ(f.getCurPath(), "");
}

// ---- Replacing a file is asked about ----

TEST_F(GuiTest, SaveAsAndThePalmExportAskBeforeReplacingAFile)
{
    writeCfg("port=/dev/zelt-none\n");
    open();
    for (int id : {Menu_SaveAs, Menu_ExportPalm}) {
        // The callback inspects the dialog, and the cancel ends the command without a file being
        // written. With this flag wxWidgets itself asks before an existing name is accepted.
        dialogs.queue(wxID_CANCEL, [id](wxDialog *d) {
            EXPECT_TRUE(dynamic_cast<wxFileDialog *>(d)->HasFlag(wxFD_OVERWRITE_PROMPT)) << "command " << id;
        });
        command(id);
    }
    // Catches a command that raised no dialog: its callback would not have run, and the check
    // inside it would have been passed over in silence.
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(GuiTest, SaveDialogsSuggestTheProgramsNameWithTheirExtension)
{
    const std::string prog = file("warmup.frq", "dwell 1\n1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    open();
    std::vector<std::string> suggested;
    for (int id : {Menu_SaveAs, Menu_ExportPalm, Menu_ExportPng, Menu_ExportSvg}) {
        // Capturing by reference works because the command below shows its dialog within the same
        // turn of the loop, while the vector is still alive.
        dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
            suggested.push_back(dynamic_cast<wxFileDialog *>(d)->GetFilename().utf8_string());
        });
        command(id);
    }
    // The order is that of the loop. The name before the dot stays "warmup" and only the extension
    // follows the command.
    EXPECT_EQ(suggested, (std::vector<std::string>{"warmup.frq", "warmup.pdb", "warmup.png", "warmup.svg"}));
}

// The exports start beside the program, whichever folder a dialog was last in.
TEST_F(GuiTest, TheExportsStartInTheProgramsFolder)
{
    std::filesystem::create_directories(tmp / "programs");
    std::filesystem::create_directories(tmp / "elsewhere");
    const std::string prog = file("programs/warmup.frq", "dwell 1\n1000\n");
    // The remembered folder is deliberately a different one from the program's, so an export that
    // started from the setting would be told apart from one that starts beside the program.
    writeCfg("port=/dev/zelt-none\ndir=" + (tmp / "elsewhere") + "\npath=" + prog + "\n");
    open();
    for (int id : {Menu_ExportPalm, Menu_ExportPng, Menu_ExportSvg}) {
        dialogs.queue(wxID_CANCEL, [&, id](wxDialog *d) {
            EXPECT_EQ(dynamic_cast<wxFileDialog *>(d)->GetDirectory().utf8_string(), tmp / "programs") << "command " << id;
        });
        command(id);
    }
    EXPECT_EQ(dialogs.shown.size(), 3u);
}

struct TypedName {
    const char *typed;
    // Index of the file type picked in the dialog, counted from 0. Only the first one adds an
    // extension in the cases below.
    int filter;
    const char *chosen; ///< the file written
};

void PrintTo(const TypedName &t, std::ostream *os)
{
    *os << t.typed << " under filter " << t.filter;
}

class TypedNames : public GuiTest, public ::testing::WithParamInterface<TypedName> {};

TEST_P(TypedNames, GetTheExtensionOfTheFirstFilter)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const wxString typed = wxString::FromUTF8(tmp / GetParam().typed);
    // Called directly with what a dialog would have returned, so the naming rule is tested without
    // a dialog.
    EXPECT_EQ(f.document().withExtension(typed, GetParam().filter, "frq", "Save program file").utf8_string(),
              tmp / GetParam().chosen);
    EXPECT_TRUE(dialogs.shown.empty()) << "nothing was there to replace";
}

// "b" gains the extension under filter 0 and stays bare under filter 2. "b.txt" already has one
// and keeps it, and a trailing dot counts as the user's own choice, so "b." is left as typed.
INSTANTIATE_TEST_SUITE_P(Cases, TypedNames,
                         ::testing::Values(TypedName{"b", 0, "b.frq"}, TypedName{"b.txt", 0, "b.txt"},
                                           TypedName{"b", 2, "b"}, TypedName{"b.", 0, "b."}));

// The file at risk is b.frq while the name given is b, which does not exist. The question
// therefore has to come after the extension is added; No yields an empty name and Yes the full
// one.
TEST_F(GuiTest, ANameThatGainsItsExtensionAsksBeforeReplacingThatFile)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string old = file("b.frq", "1000\n");
    dialogs.queue(wxID_NO);
    EXPECT_EQ(f.document().withExtension(wxString::FromUTF8(tmp / "b"), 0, "frq", "Save program file"), "");
    dialogs.queue(wxID_YES);
    EXPECT_EQ(f.document().withExtension(wxString::FromUTF8(tmp / "b"), 0, "frq", "Save program file").utf8_string(), old);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>(2, "Save program file: " + old +
                                                             " already exists.\nDo you want to replace it?"));
}

// ---- A failed save changes no name ----

TEST_F(GuiTest, AFailedSaveAsKeepsTheNameTheSettingsAndRecent)
{
    const std::string a = file("a.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.document().openFile(wxString::FromUTF8(a));
    f.editor()->SetValue("2000\n");
    // Read after openFile, so that whatever opening the first program wrote to the settings is
    // part of the state to be kept.
    const std::string cfgBefore = readCfg();
    // Below /proc even root cannot write.
    const std::string nowhere = "/proc/zelt-nowhere/b.frq";
    dialogs.queue(wxID_OK);
    f.document().saveFileAs(wxString::FromUTF8(nowhere)); // as Save As does with the name given
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Save program file: Could not save " + nowhere + ":\nNo such file or directory");
    EXPECT_EQ(f.getCurPath().utf8_string(), a);
    EXPECT_EQ(f.GetTitle().utf8_string(), "*" + a + " - Zelt");
    EXPECT_EQ(readCfg(), cfgBefore);
    // Entry 0 is the newest, so a name added by the failed save would show up here in place of the
    // first program.
    EXPECT_EQ(f.document().recentFiles().GetHistoryFile(0).utf8_string(), a);
    EXPECT_EQ(slurp(a), "1000\n");
    EXPECT_TRUE(f.editor()->IsModified());
}

// ---- Drafts ----

TEST_F(GuiTest, ADraftThatIsNotUtf8IsRestoredAsOpenWouldReadIt)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    // Works on the same folder as the window, which lets the test plant a draft before the start
    // and read it back afterwards. Drafts are looked up by the path of their program.
    const Drafts drafts(draftsDir());
    std::string error;
    ASSERT_TRUE(drafts.write(prog, "1000\nprint caf\xe9\n", &error)) << error; // Latin-1
    dialogs.queue(wxID_YES); // Restore
    MyFrame &f = open();
    EXPECT_EQ(text(f).rfind("1000\nprint caf", 0), 0u) << text(f);
    // The single Latin-1 byte becomes two bytes in UTF-8, so 16 bytes in the draft must give 17 in
    // the editor. A lost or replaced letter would change the count.
    EXPECT_EQ(text(f).size(), std::string("1000\nprint caf\xc3\xa9\n").size()) << text(f);
    // Writes the editor's text back over the restored draft. Had the restore come up empty, this
    // is the step that would destroy the only copy of the user's words.
    f.document().writeDraft();
    std::string kept;
    ASSERT_TRUE(drafts.read(prog, kept));
    EXPECT_EQ(kept.rfind("1000\nprint caf", 0), 0u) << "the draft was overwritten with: " << kept;
}

TEST_F(GuiTest, ADraftThatIsAFifoNeitherHangsTheStartNorIsOffered)
{
    const std::string prog = file("p.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + prog + "\n");
    const Drafts drafts(draftsDir());
    // No draft has been written yet, and mkfifo does not create the folders above its path.
    std::filesystem::create_directories(draftsDir());
    ASSERT_EQ(mkfifo(drafts.pathOf(prog).c_str(), 0600), 0);
    MyFrame &f = open();
    // No answer was queued, since the start must neither offer this draft nor complain about it.
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(text(f), "1000\n");
}

/// The window on a program whose changes have their draft written.
class ChangedProgram : public GuiTest {
protected:
    // Leaves three states apart: the file holds "1000\n", the editor "1000\n3000\n", and the draft
    // has the editor's text. The tests tell from these which copy survived.
    MyFrame &openChanged()
    {
        writeCfg("port=/dev/zelt-none\npath=" + a + "\n");
        MyFrame &f = open();
        f.editor()->AppendText("3000\n");
        f.document().writeDraft();
        return f;
    }
    // Member initialisers run after the GuiTest part is constructed and before the test body, so
    // the file exists by the time openChanged() names it in the settings.
    const std::string a = file("a.frq", "1000\n");
    const Drafts drafts{draftsDir()};
};

TEST_F(ChangedProgram, DontSaveKeepsTheDraftUntilAnotherProgramHasCome)
{
    const std::string b = file("b.frq", "2000\n");
    MyFrame &f = openChanged();
    std::string kept;
    // Don't Save, then the Open dialog is cancelled: the changes stay, and their draft.
    dialogs.queue(wxID_NO);
    // Answers are used in the order they were queued: the first goes to the question about unsaved
    // changes, this one to the Open dialog that follows.
    dialogs.queue(wxID_CANCEL);
    command(Menu_Open);
    EXPECT_TRUE(drafts.read(a, kept));
    // Don't Save, then a file that is refused: the same.
    f.document().recentFiles().AddFileToHistory(wxString::FromUTF8(tmp.path().string()));
    dialogs.queue(wxID_NO);
    dialogs.queue(wxID_OK); // "Is a directory"
    // The history puts the newest entry first, so this command opens the folder that was just
    // added and not the program.
    command(wxID_FILE1);
    EXPECT_TRUE(drafts.read(a, kept));
    EXPECT_EQ(text(f), "1000\n3000\n");
    // Don't Save, then another program: now the draft goes.
    f.document().recentFiles().AddFileToHistory(wxString::FromUTF8(b));
    dialogs.queue(wxID_NO);
    command(wxID_FILE1);
    EXPECT_EQ(text(f), "2000\n");
    EXPECT_FALSE(drafts.read(a, kept));
}

TEST_F(GuiTest, AFileNamedOnTheCommandLineThatIsNotThereIsSaid)
{
    const std::string a = file("a.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + a + "\n");
    const std::string missing = tmp / "gone.frq";
    dialogs.queue(wxID_OK);
    MyFrame &f = open({missing});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Open a program file: cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(f.getCurPath().utf8_string(), a); // the last program stays
}

TEST_F(ChangedProgram, DontSaveOnQuittingLetsTheDraftGo)
{
    MyFrame &f = openChanged();
    std::string kept;
    ASSERT_TRUE(drafts.read(a, kept));
    dialogs.queue(wxID_NO);
    f.Close(); // as Exit and the close box do: it asks
    // The closed window is about to be deleted, so the fixture must not reach for it again.
    frame = nullptr;
    // A closed top-level window is only marked for deletion; wxWidgets deletes it in idle
    // processing, which is run by hand here so that the closing is complete before the checks.
    wxTheApp->ProcessIdle();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(drafts.read(a, kept)) << "the changes let go of were offered back";
}

TEST_F(GuiTest, TheDraftOfAnUnnamedProgramIsOfferedAtTheNextStart)
{
    const std::string a = file("a.frq", "1000\n");
    writeCfg("port=/dev/zelt-none\npath=" + a + "\n");
    MyFrame &f = open();
    command(Menu_New);
    f.editor()->AppendText("typed after New\n");
    f.document().writeDraft();
    closeFrame(); // as a crash: the draft stays
    const Drafts drafts(draftsDir());
    // A program without a name has its draft under the empty path.
    ASSERT_TRUE(std::filesystem::exists(drafts.pathOf("")));
    // Make sure the draft is the newer, whatever the file system's clock grain.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    // Sets both the access and the modification time of the program to 1000 s after the epoch, far
    // older than a draft written just now.
    utimensat(AT_FDCWD, a.c_str(), old, 0);

    dialogs.queue(wxID_YES); // Restore
    MyFrame &again = open();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("Restore Draft: Zelt ended without saving the changes to \"Untitled\"", 0), 0u)
        << dialogs.shown[0];
    EXPECT_EQ(text(again), "typed after New\n");
    EXPECT_EQ(again.getCurPath(), "");
    EXPECT_EQ(again.GetTitle(), "*Untitled - Zelt");
}

TEST_F(GuiTest, TheDraftOfAnExampleIsOfferedUnderTheExamplesName)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.document().openExample(wxString::FromUTF8(std::string(ZELT_SOURCE_DIR) + "/examples/01-warmup.frq"));
    f.editor()->AppendText("typed into the example\n");
    f.document().writeDraft();
    closeFrame(); // as a crash: the draft stays

    dialogs.queue(wxID_YES); // Restore
    MyFrame &again = open();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("Restore Draft: Zelt ended without saving the changes to \"01-warmup.frq\"", 0),
              0u)
        << dialogs.shown[0];
    // An example is shown by its name but has no current path, before and after the restore, so a
    // Save cannot land in the examples folder.
    EXPECT_EQ(again.getCurPath(), "");
    EXPECT_EQ(again.GetTitle(), "*01-warmup.frq (example) - Zelt");
    // After Don't Save nothing is left to offer, and no question comes.
    dialogs.shown.clear();
    dialogs.queue(wxID_NO); // Don't Save, as the close box asks
    EXPECT_TRUE(again.Close(false));
    frame = nullptr;
    // The condition is never true, so this simply handles events until the time limit and lets the
    // closed window go.
    pumpUntil([] { return false; }, 10);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    dialogs.shown.clear();
    open();
    // The streamed part of an expectation is evaluated only when it fails, so indexing the list
    // here does not touch an empty vector when all is well.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
}

TEST_F(GuiTest, NoDraftsAreKeptInAFolderOthersMayWriteTo)
{
    const std::string state = draftsDir();
    std::filesystem::create_directories(state);
    // chmod is not subject to the umask, so group and others really do get write permission, which
    // a mode given at creation might lose.
    chmod(state.c_str(), 0777);
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->AppendText("1000\n");
    f.document().writeDraft();
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0).utf8_string(),
              "No drafts are kept: " + state + " may be written by other users");
    EXPECT_FALSE(std::filesystem::exists(Drafts(state).pathOf("")));
    // Emptying the field makes a repeated message visible: if the second writeDraft() spoke again,
    // the text would be back.
    f.SetStatusText("", 0);
    f.document().writeDraft(); // said once
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "");
}

// ---- Recent files, settings, ports ----

TEST_F(GuiTest, ARecentFileThatCannotBeOpenedSaysWhyAndStays)
{
    const std::string fifo = tmp / "f.frq";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeCfg("port=/dev/zelt-none\n[Recent]\nfile1=" + fifo + "\n");
    MyFrame &f = open();
    ASSERT_EQ(f.document().recentFiles().GetCount(), 1u);
    dialogs.queue(wxID_OK);
    command(wxID_FILE1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Open a program file: cannot open " + fifo + ": not a regular file");
    // The entry stays, since a file that cannot be opened now may be in order later.
    EXPECT_EQ(f.document().recentFiles().GetCount(), 1u);
}

TEST_F(GuiTest, ASettingsFileThatIsAFifoNeitherHangsNorIsWritten)
{
    ASSERT_EQ(mkfifo(cfgPath().c_str(), 0600), 0);
    dialogs.queue(wxID_CANCEL); // no port known: the first start's prompt
    MyFrame &f = open();
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0).utf8_string(),
              "config error: " + cfgPath() + ": not a regular file");
    struct stat sb {};
    // lstat looks at the name without opening it, so it cannot block on the FIFO. Had the settings
    // been saved by putting a new file in its place, the type would now be a regular file.
    ASSERT_EQ(lstat(cfgPath().c_str(), &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode));
}

TEST_F(GuiTest, APortThatFailsInPropertiesLeavesTheLinkOnThePortBefore)
{
    auto sim = startEmulator();
    writeCfg("port=" + sim->path() + "\n");
    MyFrame &f = open();
    dialogs.queue(wxID_OK); // "Communication error"
    // /dev/null can be opened, but no generator answers behind it.
    f.choosePort("/dev/null");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The link, the window and the settings file each hold the port, and all three must still name
    // the emulator; one changed alone would send the next run or the next start elsewhere.
    EXPECT_EQ(std::string(f.link().port), sim->path());
    EXPECT_EQ(f.getPort().utf8_string(), sim->path());
    EXPECT_EQ(cfgValue("port"), sim->path());
    EXPECT_TRUE(f.link().readID()); // the next run talks to the generator
}

} // namespace

namespace {

// ---- One settings file, read alike by the window and the runner ----

class SettingsValue : public GuiTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SettingsValue, ReadsBackAsTheWindowWroteIt)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string value = GetParam();
    f.openSettings()->Write("port", wxString::FromUTF8(value)); // written when it goes
    wxString window;
    // A second settings object reads the file afresh, so the value has been through writing and
    // parsing and is not merely remembered.
    ASSERT_TRUE(f.openSettings()->Read("port", &window));
    EXPECT_EQ(window.utf8_string(), value);
    std::string runner, error;
    ASSERT_TRUE(readConfigValue(cfgPath(), "port", runner, error)) << error << "\n" << readCfg();
    EXPECT_EQ(runner, value) << readCfg();
}

// Each value holds something a settings format may treat specially: outer blanks, quotes, escapes,
// comment signs or a group's brackets. wxWidgets can also expand $HOME and the like on reading,
// which would turn a stored path into another one.
INSTANTIATE_TEST_SUITE_P(Table, SettingsValue, ::testing::Values(
    "/dev/ttyUSB0", "COM3", "/dev/serial/by-id/usb-FTDI_Cable 1-if00", " leading and trailing ",
    "with \"quotes\"", "back\\slash", "tab\there", "$HOME/ports/${USER}", "%APPDATA%\\Zelt", "a=b;c#d",
    "/dev/ttyÜ€", "[not a group]"));

} // namespace

namespace {

// ---- What a save may replace ----

struct LineEndCase {
    const char *name;
    std::string file;  // as another editor saved it
    std::string saved; // after two lines typed at its end and a save
    // What the status bar says once the file is open; empty when there is nothing to tell.
    std::string status;
};

void PrintTo(const LineEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class SavedAgain : public GuiTest, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(SavedAgain, KeepsTheFilesLineEndsInUtf8)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string path = file("p.frq", GetParam().file);
    MyFrame &f = open({path});
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0).utf8_string(), GetParam().status);
    ProgramEditor &e = *f.editor();
    e.DocumentEnd();
    e.AddText("2000");
    e.NewLine(); // as Enter types it
    // No Enter follows the last line, yet the expected text ends with a line end: the saved file
    // is always finished with one, in the file's own style.
    e.AddText("3000");
    command(Menu_Save);
    EXPECT_EQ(slurp(path), GetParam().saved);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
}

// The UTF-16 bytes are the mark FF FE, four digits of two bytes and a CR LF of four, 14 in all.
// The literal is split because a hex or octal escape would otherwise take in the digit after it.
// The function at the end names the tests after their cases.
INSTANTIATE_TEST_SUITE_P(Table, SavedAgain, ::testing::Values(
    LineEndCase{"Lf", "1000\n", "1000\n2000\n3000\n", ""},
    LineEndCase{"CrLf", "1000\r\n", "1000\r\n2000\r\n3000\r\n", ""},
    LineEndCase{"Utf16", std::string("\xFF\xFE" "1\0" "0\0" "0\0" "0\0" "\r\0\n\0", 14), "1000\r\n2000\r\n3000\r\n",
                "p.frq is UTF-16 (\"Unicode\"): a save writes it as UTF-8"}),
    [](const ::testing::TestParamInfo<LineEndCase> &i) { return std::string(i.param.name); });

TEST_F(GuiTest, AProgramFileDroppedOnTheWindowOpensAsOpenWouldOpenIt)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string first = file("first.frq", "1000\n"), second = file("second.frq", "2000\n");
    MyFrame &f = open();
    auto *target = dynamic_cast<wxFileDropTarget *>(f.GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add(first);
    files.Add(second);
    // The target is called as the toolkit would call it on a drop, so no mouse has to be
    // simulated.
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    EXPECT_EQ(text(f), "1000\n") << "the first of them";
    EXPECT_EQ(f.GetTitle().utf8_string(), first + " - Zelt");
    // Changed text is asked about first, and kept when the user cancels.
    f.editor()->AppendText("3000\n");
    dialogs.queue(wxID_CANCEL);
    files.RemoveAt(0);
    // The drop counts as accepted even though the user then cancels; only the text shows that
    // nothing was opened.
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    EXPECT_EQ(text(f), "1000\n3000\n");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("Unsaved Changes: ", 0), 0u) << dialogs.shown[0];
}

TEST_F(GuiTest, SavingThroughALinkWritesTheFileItNames)
{
    writeCfg("port=/dev/zelt-none\n");
    std::filesystem::create_directory(tmp / "kept");
    const std::string target = file("kept/p.frq", "1000\n"), link = tmp / "p.frq";
    std::filesystem::create_symlink(target, link);
    MyFrame &f = open({link});
    f.editor()->AppendText("2000\n");
    command(Menu_Save);
    // is_symlink does not follow the link. A save that moved a new file onto this name would
    // replace the link and leave the old text in the target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(slurp(target), "1000\n2000\n");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
}

TEST_F(GuiTest, ARunLogIsNeverWrittenOverAFifo)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string fifo = tmp / "log.csv";
    // Opening a FIFO for writing blocks as well, as long as nobody reads from it, so the type has
    // to be found out before the log is opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dialogs.queue(wxID_OK);
    EXPECT_FALSE(f.saveRunLog(wxString::FromUTF8(fifo)));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find("not a regular file"), std::string::npos) << dialogs.shown[0];
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

struct ReadOnlyCase {
    const char *name;
    // The button pressed when the window asks whether a read-only file may be replaced.
    int answer;
    const char *kept; // the file's text afterwards
};

void PrintTo(const ReadOnlyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadOnlyProgram : public GuiTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyProgram, IsReplacedOnlyWhenTheUserSaysSoAndStaysReadOnly)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string p = file("p.frq", "1000\n");
    // Done after the text is written, since the mode takes away the write permission.
    chmod(p.c_str(), 0444);
    MyFrame &f = open({p});
    f.editor()->AppendText("2000\n");
    dialogs.queue(GetParam().answer);
    command(Menu_Save);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find("p.frq is read-only"), std::string::npos) << dialogs.shown[0];
    EXPECT_EQ(slurp(p), GetParam().kept);
    struct stat sb {};
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    // The mask drops the file type bits and leaves the permissions. They must be 0444 after Yes
    // too, where the contents were replaced.
    EXPECT_EQ(sb.st_mode & 07777, 0444u);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyProgram, ::testing::Values(
    ReadOnlyCase{"Yes", wxID_YES, "1000\n2000\n"},
    ReadOnlyCase{"No", wxID_NO, "1000\n"}));

} // namespace
