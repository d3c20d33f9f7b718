/*
 * Plays a user at the main window: a test writes settings, opens the window, sends it menu
 * commands and judges it by its labels, title and stored settings, by the dialogs it showed and by
 * the bytes an emulated generator received. Dialogs are modal, so their answers are queued before
 * the step that brings them up. The engine works alongside the window, so tests pump events until
 * a condition holds, and wait at the wire where the order of two commands matters. The main
 * function starts the toolkit once and runs the tests inside an event loop of its own.
 */
#include "EngineFixture.h"
#include "Expectations.h"
#include "GuiFixture.h"
#include "platform/Emulators.h"
#include "platform/SerialPort.h"
#include "PortDialog.h"
#include "PreviewPlot.h"
#include "Process.h"
#include "Version.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>

namespace {

// The start-up prompt goes into dialogs.shown under its title alone; message boxes go in as title,
// colon and text.
const char portPromptTitle[] = "Select Serial Port";

/// The line a choice dialog has selected, as its list shows it.
std::string chosenLine(wxSingleChoiceDialog *d)
{
    // Looks at the direct children only and takes the first list box among them.
    for (wxWindow *child : d->GetChildren())
        if (auto *list = dynamic_cast<wxListBox *>(child))
            return list->GetStringSelection().utf8_string();
    // Matches no line a test expects, so a dialog without a list fails with a readable text.
    return "(no list)";
}

// ---- Start-up ----

TEST_F(GuiTest, FirstStartAsksForAPortAndRemembersIt)
{
    // Queued before open(), because the prompt comes up inside it and would otherwise have no
    // answer waiting.
    dialogs.queue(wxID_OK, [](wxDialog *d) {
        EXPECT_EQ(d->FindWindow(wxID_CANCEL), nullptr) << "the first prompt has no Cancel";
        auto *c = dynamic_cast<wxSingleChoiceDialog *>(d);
        // A failed ASSERT in this handler leaves the handler only; the test itself goes on after
        // open().
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(chosenLine(c), "Generator emulator (built in)") << "something to try a program on";
        // Indexes count from 0, so this is the third line of the list, the one stored as COM3
        // below.
        c->SetSelection(2);
    });
    MyFrame &f = open();
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{portPromptTitle});
    EXPECT_EQ(cfgValue("port"), "COM3");
    EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    EXPECT_EQ(f.editor()->GetValue(), "");
    EXPECT_EQ(f.notebook()->GetSelection(), 0);
    EXPECT_EQ(label(f.runView().statusLabel()), "Status          :");
}

// One row of the first-start table. With answers {false, true} and chosen 1, the first emulator
// stays silent, the second replies, and the second one's path must end up as the stored port.
struct FirstStartCase {
    std::vector<bool> answers; ///< the emulators announced, in order: whether each answers
    int chosen;                ///< the one preselected; -1 for the built-in one
};

// GoogleTest finds this by the argument's type and uses it to show the parameter; without it a
// failure would list the raw bytes of the struct.
void PrintTo(const FirstStartCase &c, std::ostream *os)
{
    *os << c.answers.size() << " emulators";
}

class FirstStart : public GuiTest, public ::testing::WithParamInterface<FirstStartCase> {};

// Announces emulators in the runtime folder, lets the prompt search them to the end, then checks
// the port that was stored, the status text, and that the list of ports names no device twice.
TEST_P(FirstStart, AsksEachPortAndPreselectsTheFirstThatAnswersListingEachDeviceOnce)
{
    // Keeps the emulators running until the test ends; their paths are still needed after the
    // window is open.
    std::vector<std::unique_ptr<GenSim>> sims;
    std::filesystem::create_directories(tmp / "run");
    // Each announcement carries a process number of its own. There are two here, so a row of the
    // table can have at most two emulators.
    const long pids[] = {static_cast<long>(getpid()), static_cast<long>(getppid())}; // live ones
    for (const bool answers : GetParam().answers) {
        GenSimOptions o;
        o.reply = answers ? GenSimOptions::Reply::normal : GenSimOptions::Reply::silent;
        // Stored before it is announced, so that sims.size() - 1 below is this emulator's index: 0
        // for the first, 1 for the second.
        sims.push_back(startEmulator(o));
        ASSERT_NE(sims.back(), nullptr);
        ASSERT_NE(platform::announceEmulator(
                      folders.runtime, platform::EmulatorInfo{pids[sims.size() - 1], sims.back()->path(), '2'}),
                  "");
    }
    // The prompt opens with the built-in emulator selected while the search is still going.
    // Pumping events here lets the results reach the dialog, and OK follows only when the search
    // is over, so what gets stored is the preselection and not the opening choice.
    dialogs.queue(wxID_OK, [&](wxDialog *d) {
        auto *c = dynamic_cast<PortDialog *>(d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(chosenLine(c), "Generator emulator (built in)") << "until a generator answers";
        ASSERT_TRUE(pumpUntil([&] { return !c->searching(); }, 20000)) << "the search never ended";
    });
    MyFrame &f = open();
    const int chosen = GetParam().chosen;
    // The sign is tested before the cast: -1 turned into a size_t would index far outside sims.
    EXPECT_EQ(cfgValue("port"), chosen < 0 ? std::string("emulator") : sims[static_cast<std::size_t>(chosen)]->path());
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0),
              chosen < 0 ? "No generator answered: programs play on the built-in emulator" : "");
    int selection = 0;
    wxArrayString paths;
    f.portChoices(&selection, &paths, true);
    std::set<std::string> devices;
    for (const wxString &p : paths) {
        const std::string name = p.utf8_string();
        // Starts as the listed name, so a name that devicePath leaves alone is compared as it
        // stands. Comparing devices rather than names catches one port listed under two names.
        std::string device = name;
        platform::serial::devicePath(name.c_str(), device); // COM1 is /dev/ttyS0
        // insert() reports false in second when the device is already in the set. An empty path
        // ends the test at the || and is never entered.
        EXPECT_TRUE(p.IsEmpty() || devices.insert(device).second) << device << " is listed twice";
    }
}

// In the first row a silent emulator comes before the one that answers, so taking simply the first
// announced would fail; in the second nothing answers and the built-in one is expected.
INSTANTIATE_TEST_SUITE_P(Table, FirstStart,
                         ::testing::Values(FirstStartCase{{false, true}, 1}, FirstStartCase{{false}, -1}),
                         [](const ::testing::TestParamInfo<FirstStartCase> &i) {
                             // The sign of chosen is enough to tell the two rows apart. Another
                             // row with the same sign would need a name of its own, as GoogleTest
                             // refuses duplicates.
                             return i.param.chosen < 0 ? std::string("NoneAnswers") : std::string("TheSecondAnswers");
                         });

TEST_F(GuiTest, AnInstalledProgramKeepsItsSettingsWithTheUser)
{
    // Without a handler the prompt is accepted as it stands, which stores the built-in emulator.
    dialogs.queue(wxID_OK);
    open({}, "/nonexistent-install/bin/zelt"); // a folder it cannot write to
    // The whole file is compared, so a further key written at the first start would fail the test
    // as well.
    std::ifstream in(folders.settings + "/zelt.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "port=emulator\n");
}

// Cancel must leave no port behind, neither in the window nor in the settings, where a missing key
// reads as "(none)".
TEST_F(GuiTest, ClosingThePromptLeavesThePortUnset)
{
    dialogs.queue(wxID_CANCEL);
    MyFrame &f = open();
    EXPECT_EQ(f.getPort(), "");
    EXPECT_EQ(cfgValue("port"), "(none)");
}

TEST_F(GuiTest, AStoredProgramAndPortAreTakenUp)
{
    const std::string prog = file("a.frq", "dwell 1\n1000\n");
    // The four keys as an earlier session would have left them. The port does not have to exist:
    // the start takes the name up without a prompt.
    writeCfg("filename=a.frq\ndir=" + tmp.path().string() + "\npath=" + prog + "\nport=/dev/zelt-none\n");
    MyFrame &f = open();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(f.editor()->GetValue(), "dwell 1\n1000\n");
    EXPECT_EQ(f.GetTitle().utf8_string(), prog + " - Zelt");
    EXPECT_EQ(f.getPort(), "/dev/zelt-none");
}

// A stored port of two letters counts as no port at all, so the start prompts again and the answer
// replaces it.
TEST_F(GuiTest, AShortPortAsksAgain)
{
    writeCfg("port=CO\n");
    dialogs.queue(wxID_OK);
    open();
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{portPromptTitle});
    EXPECT_EQ(cfgValue("port"), "emulator"); // what the first start offers
}

// One command line and what it must lead to. With runs the file is loaded and played, with opens
// it is loaded and remembered but not played, and with neither the window stays untitled and
// empty.
struct StartCase {
    const char *args; // FILE stands for a readable program file
    bool runs;
    bool opens;
    const char *says = nullptr; ///< the message the start shows, if any
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.args;
}

class RunSwitch : public GuiTest, public ::testing::WithParamInterface<StartCase> {};

// Goes through the command lines of the table. The port is stored beforehand, so a dialog seen
// here is the start's own message and not the port prompt.
TEST_P(RunSwitch, OnlyDashRWithOneReadableFileRuns)
{
    auto sim = startEmulator();
    ASSERT_NE(sim, nullptr);
    writeCfg("port=" + sim->path() + "\n");
    const std::string prog = file("b.frq", "dwell 0.01\n1000\n");
    std::vector<std::string> args;
    // Splits at blanks first and puts the path in for FILE afterwards, so a temporary path with a
    // blank in it would still arrive as one argument.
    std::istringstream words(GetParam().args);
    for (std::string w; words >> w;)
        args.push_back(w == "FILE" ? prog : w);
    // The message comes up inside open(), so its OK has to be waiting already.
    if (GetParam().says != nullptr)
        dialogs.queue(wxID_OK);
    MyFrame &f = open(args);
    if (GetParam().says != nullptr) {
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0], GetParam().says);
    }
    const bool runs = GetParam().runs;
    // An engine exists only once a run has been started, so the pointer tells a run from a mere
    // open.
    EXPECT_EQ(f.runView().engine() != nullptr, runs);
    // || binds tighter than ?:, so this reads as (runs or opens) ? the file's title : the untitled
    // one.
    EXPECT_EQ(f.GetTitle().utf8_string(), runs || GetParam().opens ? prog + " - Zelt" : "Untitled - Zelt");
    EXPECT_EQ(f.editor()->GetValue().utf8_string(), runs || GetParam().opens ? "dwell 0.01\n1000\n" : "");
    if (GetParam().opens) {
        EXPECT_EQ(cfgValue("path"), prog); // as File, Open keeps it
    }
    // Three ends are waited for in turn: the window's flag, the engine itself, and the bytes,
    // which can reach the emulator later than either. The tail is the word for 1000 Hz with the
    // resting bytes straight after it.
    if (runs) {
        EXPECT_TRUE(pumpUntil([&] { return !f.running; }));
        f.runView().waitForRun();
        EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
    }
}

// -R in capitals, a missing file name and a second file name are passed over without a message; a
// single file that cannot be opened is reported, with -r or without.
INSTANTIATE_TEST_SUITE_P(Table, RunSwitch, ::testing::Values(
    StartCase{"-r FILE", true, false}, StartCase{"FILE", false, true}, StartCase{"-R FILE", false, false},
    StartCase{"-r", false, false}, StartCase{"-r FILE FILE", false, false}, StartCase{"FILE FILE", false, false},
    StartCase{"-r /nonexistent.frq", false, false,
              "Open a program file: cannot open /nonexistent.frq: No such file or directory"},
    StartCase{"/nonexistent.frq", false, false,
              "Open a program file: cannot open /nonexistent.frq: No such file or directory"}));

// ---- Files ----

TEST_F(GuiTest, FilesKeepTitleAndSettings)
{
    // A stored port keeps the first-start prompt away, so that dialogs.shown holds only what the
    // file commands bring up.
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string a = file("a.frq", "1000\n");

    // Calls the document directly and so goes round the file dialog; the menu command is tried at
    // the end.
    f.document().openFile(wxString::FromUTF8(a));
    EXPECT_EQ(f.editor()->GetValue(), "1000\n");
    EXPECT_EQ(f.GetTitle().utf8_string(), a + " - Zelt");
    EXPECT_EQ(cfgValue("filename"), "a.frq");
    EXPECT_EQ(cfgValue("dir"), tmp.path().string());
    EXPECT_EQ(cfgValue("path"), a);

    // Save of a program with a file: written in place, nothing else changes.
    f.editor()->SetValue("2000\n");
    // The program has a file by now, so Save needs no dialog; the empty list below proves it.
    command(Menu_Save);
    EXPECT_TRUE(dialogs.shown.empty());
    std::ifstream in(a);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "2000\n");

    const std::string b = tmp / "b.frq";
    f.document().saveFileAs(wxString::FromUTF8(b));
    EXPECT_EQ(f.GetTitle().utf8_string(), b + " - Zelt");
    EXPECT_EQ(cfgValue("path"), b);
    EXPECT_EQ(cfgValue("filename"), "b.frq");
    // The port was stored before any of the file keys and has to outlive their rewriting.
    EXPECT_EQ(cfgValue("port"), "/dev/zelt-none");

    command(Menu_New);
    EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    EXPECT_EQ(f.editor()->GetValue(), "");
    EXPECT_EQ(cfgValue("path"), b); // New stores nothing

    // Save without a file asks for a name; cancelling changes nothing.
    dialogs.queue(wxID_CANCEL);
    // Each command uses up one queued answer, so the Cancel is queued again before the next one.
    command(Menu_Save);
    dialogs.queue(wxID_CANCEL);
    command(Menu_Open);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Save program file", "Open a program file"}));
    EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
    EXPECT_EQ(cfgValue("path"), b);
}

// A run start leaves the settings alone, so the open file is not yet the stored one. Save As onto
// that same file must store it even though the path does not change, and a second start then has
// to find it.
TEST_F(GuiTest, SaveAsOntoTheOpenFileStoresItForTheNextStart)
{
    const std::string a = file("a.frq", "dwell 0.01\n1000\n");
    writeCfg("port=/dev/zelt-none\n");
    dialogs.queue(wxID_OK); // no generator
    MyFrame &f = open({"-r", a}); // a run start stores nothing
    // Waits for the engine to end before the file is saved and the window closed.
    f.runView().waitForRun();
    EXPECT_EQ(cfgValue("path"), "(none)");
    f.document().saveFileAs(wxString::FromUTF8(a));
    EXPECT_EQ(cfgValue("path"), a);
    EXPECT_EQ(cfgValue("filename"), "a.frq");
    EXPECT_EQ(cfgValue("dir"), tmp.path().string());
    // The settings are read when a window starts, so only a new window shows what was really
    // stored.
    closeFrame();
    MyFrame &again = open();
    EXPECT_EQ(again.editor()->GetValue(), "dwell 0.01\n1000\n");
    EXPECT_EQ(again.GetTitle().utf8_string(), a + " - Zelt");
}

// One kind of file that must not be loaded. The path comes from a function because the temporary
// folder belongs to a running test, while the table is built before any test runs.
struct RefusedFile {
    const char *name;
    // Takes the base fixture, as RefusedProgram is not declared yet at this point; the rows cast
    // it back.
    std::function<std::string(GuiTest &)> make;
    // A part of the message only, since the path around it differs from run to run.
    const char *says;
};

void PrintTo(const RefusedFile &c, std::ostream *os)
{
    *os << c.name;
}

// The helpers are public because the lambdas of the table call them from outside the class.
class RefusedProgram : public GuiTest, public ::testing::WithParamInterface<RefusedFile> {
public:
    std::string make() { return GetParam().make(*this); }
    std::string nulFile() { return file("nul.frq", std::string("dwell 1\n1000\n\0\n2000\n", 20)); }
    std::string folder() { return tmp.path().string(); }
};

// A good file is opened first, so that "nothing changed" can be seen: text, title and stored path
// must still be that file's after the refusal.
TEST_P(RefusedProgram, OpenSaysWhyAndChangesNothing)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string good = file("good.frq", "1000\n");
    f.document().openFile(wxString::FromUTF8(good));
    const std::string path = make();
    dialogs.queue(wxID_OK);
    f.document().openFile(wxString::FromUTF8(path));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find(GetParam().says), std::string::npos) << dialogs.shown[0];
    EXPECT_EQ(f.editor()->GetValue(), "1000\n");
    EXPECT_EQ(f.GetTitle().utf8_string(), good + " - Zelt");
    EXPECT_EQ(cfgValue("path"), good);
}

// The same files given with -r: the start must report the reason once and leave an untitled window
// without an engine.
TEST_P(RefusedProgram, RunStartSaysWhyAndDoesNotRun)
{
    writeCfg("port=/dev/zelt-none\n");
    const std::string path = make();
    dialogs.queue(wxID_OK);
    MyFrame &f = open({"-r", path});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find(GetParam().says), std::string::npos) << dialogs.shown[0];
    EXPECT_EQ(f.runView().engine(), nullptr);
    EXPECT_EQ(f.GetTitle(), "Untitled - Zelt");
}

// The casts hold because make() is called with a RefusedProgram. /dev/zero opens without trouble
// but has no end, so it has to be turned down for its kind before it is read.
INSTANTIATE_TEST_SUITE_P(Table, RefusedProgram, ::testing::Values(
    RefusedFile{"NulByte", [](GuiTest &t) { return static_cast<RefusedProgram &>(t).nulFile(); },
                "holds a NUL byte on line 3"},
    RefusedFile{"Folder", [](GuiTest &t) { return static_cast<RefusedProgram &>(t).folder(); }, "Is a directory"},
    RefusedFile{"Device", [](GuiTest &) { return std::string("/dev/zero"); }, "not a regular file"}));

TEST_F(GuiTest, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    const std::string a = file("a.frq", "1000\n");
    f.document().openFile(wxString::FromUTF8(a));
    f.editor()->SetValue("2000\n");
    // Only the folder loses its write permission; the file keeps its own. The save is expected to
    // fail on that alone.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool canStillWrite = access(tmp.path().c_str(), W_OK) == 0; // root writes anyway
    // An answer is queued only where the save is going to fail, since a save that succeeds shows
    // no dialog.
    if (!canStillWrite)
        dialogs.queue(wxID_OK);
    command(Menu_Save);
    // Put back before any check can leave the test, so that the folder can be written and removed
    // again.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all);
    if (canStillWrite)
        GTEST_SKIP() << "running as root: the folder cannot be made read-only";
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // rfind with position 0 looks at the start of the text only, so a result of 0 means "begins
    // with".
    EXPECT_EQ(dialogs.shown[0].rfind("Save program file: Could not save", 0), 0u) << dialogs.shown[0];
    std::ifstream in(a);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1000\n");
}

// ---- Run control ----

class RunControl : public WindowOnEmulator {
protected:
    // Commands on the wire once "dwell 60\n1000" is in its step: three identity
    // exchanges of three, the five start settings, channel B off (two) and the word.
    static constexpr std::size_t stepPlaying = 3 * 3 + 5 + 2 + 1;
};

// With no run there is no engine to act on; the four commands must neither create one nor set the
// window running.
TEST_F(RunControl, CommandsBeforeAnyRunDoNothing)
{
    for (int id : {Menu_Stop, Menu_Pause, Menu_Hold, Menu_Skip})
        command(id);
    EXPECT_EQ(frame->runView().engine(), nullptr);
    EXPECT_FALSE(frame->running);
}

// Walks one run through Pause, Hold, Skip and Stop. The flags change as soon as a command is
// handled, but the engine acts on them later, so the wire is checked before the next command.
// Otherwise a resume could overtake its pause and the counts would not come out.
TEST_F(RunControl, TheFlagsFollowTheCommands)
{
    // How often the generator has received `bytes`; each command is waited for at the wire.
    auto seen = [&](const std::string &bytes) {
        const std::string b = hexText(sim->received());
        int n = 0;
        // Goes on one character after each hit, so repeated commands are counted one by one.
        for (std::size_t at = b.find(bytes); at != std::string::npos; at = b.find(bytes, at + 1))
            ++n;
        return n;
    };
    // What goes out when channel B is switched off and on, used here to see a pause and a resume
    // from the generator's side.
    const std::string bOff = "63 00 6E 00 00 00", bOn = "63 01 6E 00 00 00";
    // A step of 60 seconds keeps 1000 Hz playing throughout the test, so the word for 2000 Hz can
    // come only from the Skip.
    frame->editor()->SetValue("dwell 60\n1000\n2000");
    command(Menu_Run);
    ASSERT_TRUE(frame->running);
    // Kept for comparison: a second Run must leave this same engine in place.
    FGen *engine = frame->runView().engine();
    EXPECT_FALSE(frame->editor()->IsEditable());
    ASSERT_TRUE(pumpUntil([&] { return seen("4E 00 29 F1") == 1; }));

    command(Menu_Run); // no second engine
    EXPECT_EQ(frame->runView().engine(), engine);

    command(Menu_Pause);
    EXPECT_TRUE(engine->pause);
    ASSERT_TRUE(pumpUntil([&] { return seen(bOff) == 1; }));
    command(Menu_Hold); // refused while paused
    EXPECT_FALSE(engine->hold);
    command(Menu_Run); // Run resumes a pause
    EXPECT_FALSE(engine->pause);
    ASSERT_TRUE(pumpUntil([&] { return seen(bOn) == 2; })); // the start's, then the resume's

    command(Menu_Hold);
    EXPECT_TRUE(engine->hold);
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Hold"; }));
    command(Menu_Pause); // refused while holding
    EXPECT_FALSE(engine->pause);
    command(Menu_Hold);
    EXPECT_FALSE(engine->hold);
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Running"; }));

    command(Menu_Pause);
    ASSERT_TRUE(pumpUntil([&] { return seen(bOff) == 2; }));
    // Skip releases the pause and skips. Its flags change one after another, so
    // channel B comes on again just before or just after the next step's word.
    command(Menu_Skip);
    EXPECT_FALSE(engine->pause);
    EXPECT_FALSE(engine->hold);
    ASSERT_TRUE(pumpUntil([&] { return seen("4E 00 53 E3") == 1 && seen(bOn) == 3; }));

    // The second Stop must do no harm to a run that is already ending.
    command(Menu_Stop);
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running && frame->editor()->IsEditable(); }));
    // The last resting bytes may still be on their way through the terminal.
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000)) << hexText(sim->received());
    EXPECT_EQ(label(frame->runView().statusLabel()), "Status          : stopped");
}

// Sends real key strokes, so the way from the keyboard to the menu is tried too, with the locked
// editor holding the focus.
TEST_F(RunControl, AltHHoldsAndReleasesDuringARun)
{
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run);
    // Waits for 9 + 5 + 2 + 1 = 17 commands; after the last of them the long step is playing and
    // the wire is quiet.
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 5000));
    FGen *engine = frame->runView().engine();
    // Simulated keys go to whichever window has the focus, and the focus arrives only with later
    // events. Without the wait below, Alt-H could end up elsewhere.
    frame->Raise();
    frame->editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == frame->editor(); }));
    wxUIActionSimulator keys;
    keys.Char('h', wxMOD_ALT);
    // bool() makes the lambda return the flag's value and not the flag's own type.
    EXPECT_TRUE(pumpUntil([&] { return bool(engine->hold); })) << "Alt-H did not reach Hold";
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Hold"; }));
    keys.Char('h', wxMOD_ALT);
    EXPECT_TRUE(pumpUntil([&] { return !engine->hold; }));
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Running"; }));
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }));
}

// The first engine's closing changes are still queued when the second run starts. Handled late,
// they must not unlock the editor of a run they do not belong to.
TEST_F(RunControl, ARunRightAfterTheEngineEndsNeverUnlocksTheEditorOfTheNext)
{
    frame->editor()->SetValue("dwell 0.01\n1000");
    command(Menu_Run);
    frame->runView().waitForRun(); // the engine has ended; its last display changes wait in the queue
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run); // handled before them
    // The editor is locked exactly while the window runs, at every moment.
    bool consistent = true;
    // The condition is true only at the first mismatch, which ends the wait early; a good run
    // pumps for the full 500 ms. Pumping is what delivers the old changes. Running with an
    // editable editor, or stopped with a locked one, makes both sides equal and counts as a
    // mismatch.
    pumpUntil([&] {
        consistent = consistent && frame->running != frame->editor()->IsEditable();
        return !consistent;
    }, 500);
    EXPECT_TRUE(consistent) << "the editor was writable during a run";
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running && frame->editor()->IsEditable(); }));
}

TEST_F(RunControl, TwoSkipsCancelEachOther)
{
    // A long program keeps the engine in its check, where it does not take a Skip.
    std::string text;
    // 100000 lines of 5 characters make a text of 500000, long enough for both Skips to come
    // before the engine looks at the flag.
    for (int i = 0; i < 100000; ++i)
        text += "1000\n";
    frame->editor()->SetValue(text);
    command(Menu_Run);
    FGen *engine = frame->runView().engine();
    command(Menu_Skip);
    EXPECT_TRUE(engine->skip);
    command(Menu_Skip);
    EXPECT_FALSE(engine->skip);
    command(Menu_Stop);
    // Given more time than usual, as the engine may first have to get through that long text.
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
}

// The About text has to come from what is known already. Asking the generator again would put
// bytes between those of the run.
TEST_F(RunControl, AboutDuringARunLeavesTheLinkToTheEngine)
{
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run);
    // Once the step is playing nothing more is due for 60 seconds, so the byte count taken next is
    // a steady base.
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 3000));
    const std::size_t before = sim->received().size();
    EXPECT_EQ(frame->aboutText().utf8_string(), std::string("Zelt ") + ZELT_VERSION + "  Tarnix\n" +
                                                   "Made by the Zelt project, 2026.\n" +
                                                   "The help book (Help, Help...) describes the program and its language.");
    // Leaves a stray query time to reach the emulator before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim->received().size(), before); // no identity query on the busy link
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }));
}

TEST_F(RunControl, ErrorsShowOnTheirPage)
{
    frame->editor()->SetValue("1000\nfoo");
    command(Menu_Run);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running && frame->editor()->IsEditable(); }));
    EXPECT_TRUE(pumpUntil([&] { return frame->notebook()->GetSelection() == 1; }));
    EXPECT_EQ(label(frame->runView().errorLabel()), "ERROR: foo\nnear line 2:\n   foo");
    // Mended, the page says so once the text's check has found nothing.
    frame->editor()->SetValue("1000\n");
    // The check of the new text ends some time after the edit, so the label is waited for.
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().errorLabel()) == "No errors"; }, 10000))
        << label(frame->runView().errorLabel());
}

// Swaps the emulator for one that never replies and sets the port on the link directly. The run
// must report it once and still play to its end.
TEST_F(RunControl, NoGeneratorSaysSoAndRunsAllTheSame)
{
    sim.reset();
    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    sim = startEmulator(silent);
    frame->link().setPort(sim->path().c_str());
    frame->editor()->SetValue("dwell 0.01\n1000");
    dialogs.queue(wxID_OK);
    command(Menu_Run);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Communication error: Can't communicate with generator\nPlease make sure that:\n\n"
                                "-Power is connected to the generator\n-Power switch on the generator is turned on\n"
                                "-The generator is connected to a serial port on the computer            \n"
                                "-The correct port is defined in Properties in the File menu\n     ");
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }));
}

TEST_F(WindowOnEmulator, RunOnAPortThatCannotBeOpenedSaysWhyUnderTheUsualList)
{
    // Another run has the port: the holder is named, as Properties names it.
    const std::string program = tmp / "held.frq";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the other process reads it.
    std::ofstream(program) << "dwell 60\n1000\n";
    Process other(std::string(ZELT_BIN_DIR) + "/zelt-run", {"--port", sim->path(), program});
    // The word for 1000 Hz on the wire proves that the other process has the port open; without
    // this wait the window could get there first.
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    frame->editor()->SetValue("dwell 0.01\n1000");
    dialogs.queue(wxID_OK);
    command(Menu_Run);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const std::string shown = dialogs.shown[0];
    EXPECT_EQ(shown.rfind("Communication error: Can't communicate with generator\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\n\nCannot open " + sim->path() + ": Device or resource busy\n\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("is held by zelt-run (process " + std::to_string(other.pid) + ")"), std::string::npos)
        << shown;
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Cannot open " + sim->path() + ": Device or resource busy");
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }));
    // The runner was still playing its 60-second step, so it is ended by the signal. SIGTERM is
    // 15, which makes the expected exit code 143.
    EXPECT_EQ(other.finish(SIGTERM), 128 + SIGTERM);
}

// The emulator belongs to the fixture and outlives the window, so it can still take the resting
// bytes that closing has to send.
TEST_F(RunControl, ClosingDuringARunRestsTheGenerator)
{
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run);
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 3000)); // the step is playing
    closeFrame();
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000)) << hexText(sim->received());
}

TEST_F(RunControl, APulledAdapterEndsTheRunAndIsReported)
{
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run);
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 3000));
    // Queued before the adapter goes, since the message can come up at any moment after that.
    dialogs.queue(wxID_OK);
    const auto t0 = std::chrono::steady_clock::now();
    sim->vanish();
    EXPECT_TRUE(pumpUntil([&] { return !dialogs.shown.empty(); }, 3000));
    // The step would last 60 seconds, so an answer within 1.5 seconds shows that the loss is
    // noticed during a step and not at its end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("Communication error: The link to the generator failed", 0), 0u);
    // Checked without more pumping: once the message has been answered, the window must already be
    // out of its run.
    EXPECT_FALSE(frame->running);
    EXPECT_TRUE(frame->editor()->IsEditable());
}

// Follows the connection field through its states: port only, generator named, no answer, nothing
// sent during a run, answered again, and lost.
TEST_F(RunControl, TheStatusBarSaysWhichGeneratorAnsweredWhereAndWhenTheLinkWasLost)
{
    auto connection = [&] { return frame->GetStatusBar()->GetStatusText(2).utf8_string(); };
    EXPECT_EQ(connection(), sim->path()) << "the port alone until a query";
    dialogs.queue(wxID_OK);
    command(wxID_ABOUT);
    EXPECT_EQ(connection(), "Tarnix (model 2) on " + sim->path());

    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    // A second emulator, so that the first stays alive and can be chosen again further down.
    auto quiet = startEmulator(silent);
    ASSERT_NE(quiet, nullptr);
    frame->choosePort(wxString::FromUTF8(quiet->path()));
    EXPECT_EQ(connection(), "no answer on " + quiet->path());
    frame->editor()->SetValue("dwell 0.05\n1000");
    // The message is answered within the Run command, so the texts below are those of the run that
    // goes on without a generator.
    dialogs.queue(wxID_OK); // no generator answered: the run plays on
    command(Menu_Run);
    EXPECT_EQ(connection(), "no answer on " + quiet->path() + ": nothing reaches the generator");
    EXPECT_EQ(frame->notebook()->GetPageText(0), "Generator output - nothing reaches the generator");
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    // The warning on the page's tab belongs to that run and has to go when it ends.
    EXPECT_EQ(frame->notebook()->GetPageText(0), "Generator output");

    frame->choosePort(wxString::FromUTF8(sim->path()));
    EXPECT_EQ(connection(), "Tarnix (model 2) on " + sim->path());
    frame->editor()->SetValue("dwell 60\n1000");
    command(Menu_Run);
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 3000));
    dialogs.queue(wxID_OK);
    sim->vanish();
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 3000));
    // A pseudo-terminal's name is the next one's: it is not watched, and the bar says so.
    EXPECT_EQ(connection(), "link lost on " + sim->path() + "; not watched: nothing names its adapter");
}

TEST_F(RunControl, AStepOfTwoSecondsOrMoreCountsDownInTheStatusBar)
{
    frame->editor()->SetValue("dwell 2.5\n1000\ndwell 0.5\n2000\n");
    frame->refreshPreview(); // the countdown reads the plan of the text that runs
    // The two numbers are equal once the plan for the latest request has arrived; started earlier,
    // the run could have no plan to count down by.
    ASSERT_TRUE(pumpUntil([&] { return frame->previewShown() == frame->previewAsked(); }, 5000));
    command(Menu_Run);
    auto status = [&] { return frame->GetStatusBar()->GetStatusText(0).utf8_string(); };
    ASSERT_TRUE(pumpUntil([&] { return status() == "2 s left in this step"; }, 3000)) << status();
    EXPECT_TRUE(pumpUntil([&] { return status() == "1 s left in this step"; }, 3000)) << status();
    // The half-second step does not count down, and the countdown goes.
    EXPECT_TRUE(pumpUntil([&] { return status().empty(); }, 3000)) << status();
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 3000));
}

// Compares the saved log with the steps the command-line runner plans for the same program. Times
// are left out of that comparison and one step's length is checked separately.
TEST_F(RunControl, SaveRunLogWritesTheStepsOfTheLastRunAsTheRunnerLogsThem)
{
    // Before the first run there is nothing to save, so the command must end in this message and
    // not in a file dialog.
    dialogs.queue(wxID_OK);
    command(Menu_SaveRunLog);
    EXPECT_EQ(dialogs.shown.back(), "Save Run Log: No program has run yet: there are no steps to save.");

    const std::string program = "dwell 0.05\n1000\nduty 25\nprogram b\n300\n";
    frame->editor()->SetValue(program);
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    const std::string saved = tmp / "run.csv";
    ASSERT_TRUE(frame->saveRunLog(wxString::FromUTF8(saved)));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0).utf8_string(), "Wrote " + saved);
    Process plan(std::string(ZELT_BIN_DIR) + "/zelt-run", {"--plan", file("p.frq", program)});
    ASSERT_EQ(plan.finish(), 0) << plan.err;
    // The plan's steps, each at the time it went out.
    EXPECT_EQ(stepsWithoutTimes(slurp(saved)), stepsWithoutTimes(plan.out));
    std::istringstream rows(slurp(saved));
    std::string row;
    std::vector<long> times;
    // The first row holds the column names and would make stol throw, so it is read and dropped.
    std::getline(rows, row);
    while (std::getline(rows, row))
        times.push_back(std::stol(row));
    // Stops the test before times[3] is read from a list that is too short.
    ASSERT_GE(times.size(), 4u);
    // 40 in place of 50 leaves room for times kept in whole milliseconds and for the timing of the
    // run.
    EXPECT_GE(times[3] - times[2], 40) << "the 1000 Hz step lasted its 50 ms";

    dialogs.queue(wxID_CANCEL, [](wxDialog *d) {
        EXPECT_EQ(dynamic_cast<wxFileDialog *>(d)->GetFilename(), "Untitled.csv");
    });
    command(Menu_SaveRunLog);
    EXPECT_EQ(dialogs.shown.back(), "Save the steps of the last run");
}

// Skips out of the first step, so that what was played differs from the plan, then looks in the
// drawn picture for a place where the two are at different heights.
TEST_F(RunControl, AfterARunThePreviewDrawsWhatWasPlayedOverThePlanUntilTheNextEdit)
{
    frame->editor()->SetValue("dwell 2\n1000\n2000\n");
    frame->refreshPreview();
    ASSERT_TRUE(pumpUntil([&] { return frame->previewShown() == frame->previewAsked(); }, 5000));
    command(Menu_Run);
    ASSERT_TRUE(sim->waitForCommands(stepPlaying, 3000));
    // The last command to arrive at this point is the word of the first step, so its time marks
    // the start of that step.
    const auto firstStep = sim->commands().back().at;
    command(Menu_Skip); // the run then differs from the plan
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 53 E3"), 3000));
    const auto secondStep = sim->commands().back().at;
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 8000));
    PreviewPlot *plot = frame->preview();
    ASSERT_TRUE(plot->showsPlayed());
    const wxSize size(600, 300);
    const wxImage image = drawnPlot(*plot, size);
    int playedPixels = 0; // channel A's played colour
    for (int y = 30; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            if (image.GetRed(x, y) == 220 && image.GetGreen(x, y) == 255 && image.GetBlue(x, y) == 255)
                ++playedPixels;
    EXPECT_GT(playedPixels, 50) << "the played steps are drawn";
    // The skipped step ends where the Skip came, not two seconds in: halfway
    // from there, the played line is at 2000 Hz where the plan still has 1000 Hz.
    const auto skipMs = std::chrono::duration_cast<std::chrono::milliseconds>(secondStep - firstStep).count();
    // The plan changes to 2000 Hz at 2000 ms. A Skip before 1500 ms leaves at least half a second
    // in which plan and played steps differ.
    ASSERT_LT(skipMs, 1500) << "the Skip came too late to be told from the plan";
    // Finds the first pixel column in the middle of that stretch. With a Skip at 100 ms it is the
    // one at (100 + 2000) / 2 = 1050 ms.
    int x = 0;
    while (x < size.x && plot->timeAt(x, size) < (skipMs + 2000) / 2)
        ++x;
    // Looks two rows up and down as well, since the line has a thickness and the height is rounded
    // to whole pixels.
    auto playedAt = [&](int y) {
        for (int dy = -2; dy <= 2; ++dy)
            if (image.GetRed(x, y + dy) == 220 && image.GetGreen(x, y + dy) == 255 && image.GetBlue(x, y + dy) == 255)
                return true;
        return false;
    };
    EXPECT_TRUE(playedAt(plot->yOf(2000, size)));
    // The plan's line is there, but in another colour; finding the played colour here would mean
    // the drawing followed the plan.
    EXPECT_FALSE(playedAt(plot->yOf(1000, size)));

    frame->editor()->AppendText("3000\n");
    EXPECT_FALSE(plot->showsPlayed()) << "an edit takes them away";
}

// Plays one program through the runner and through the window, each on its own emulator, and
// compares the two recordings byte for byte.
TEST_F(RunControl, TheWindowPutsTheSameBytesOnTheWireAsTheRunner)
{
    const std::string program = "dwell 0.05\n1000 2000\nsweep 100 200 50\nprogram b\n300\n";
    const std::string path = file("same.frq", program);

    auto other = startEmulator();
    Process runner(std::string(ZELT_BIN_DIR) + "/zelt-run", {"--port", other->path(), path});
    EXPECT_EQ(runner.finish(), 0) << runner.err;

    // The window is closed before the log is cleared, so bytes it may send on closing are not
    // taken for the new run's.
    closeFrame();
    sim->clearLog();
    open({"-r", path});
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    frame->runView().waitForRun();
    // The resting bytes close the runner's output; only after them is its length the full one to
    // wait for.
    EXPECT_TRUE(other->waitForTail(hex(restHex), 5000));
    const std::size_t n = other->received().size();
    EXPECT_TRUE(sim->waitForBytes([&](const std::vector<u8> &b) { return b.size() >= n; }, 5000));
    EXPECT_EQ(hexText(sim->received()), hexText(other->received()));
}

} // namespace

// The toolkit, started once for all tests on the X server that xvfb-run gives.
class TestApp : public wxApp {
public:
    // Replaces the base version without calling it, so the toolkit does not parse the command
    // line.
    bool OnInit() override { return true; }
};
// Registers the application class without generating a main(), as the tests bring their own.
wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Has to come before wxEntryStart, which otherwise would set up an application object of its
    // own.
    wxApp::SetInstance(new TestApp);
    // wxEntryStart only initialises the toolkit. OnInit is called separately, and the || keeps
    // that from happening when the start has failed.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    // Log messages go to stderr; the toolkit's usual target would show them in dialogs that
    // nothing here answers.
    wxLog::SetActiveTarget(new wxLogStderr);
    int rc = 0;
    {
        // The tests run outside the application's own main loop, so a loop is made active for
        // them. The block ends its life before OnExit is called.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    // The verdict is in. The toolkit's own teardown is no test's: under ASan
    // it was seen to hang once after every test had passed, and the run's
    // time-out would then fail the suite. Its leaks are not counted here
    // anyway (with-xvfb.sh), so nothing is lost by leaving it to the system.
    std::fflush(nullptr);
    // _Exit runs no destructors and flushes no streams, which is why the flush has to stand before
    // it.
    std::_Exit(rc);
}

namespace {

// ---- The run display stays readable ----

/// Every label of the "Generator output" page lies inside the page and overlaps no other.
::testing::AssertionResult everyLabelInView(MyFrame &f)
{
    // Starts at 0, 0 because GetRect gives a child's place relative to its parent, so both are in
    // the page's coordinates.
    const wxRect page(wxPoint(0, 0), f.runView().outputPage()->GetClientSize());
    std::vector<wxRect> seen;
    for (wxWindow *child : f.runView().outputPage()->GetChildren()) {
        const wxRect r = child->GetRect();
        const std::string name = dynamic_cast<wxStaticText *>(child)->GetLabel().utf8_string();
        if (!page.Contains(r))
            return ::testing::AssertionFailure() << "\"" << name << "\" at y " << r.y << ".." << r.GetBottom()
                                                 << " leaves the page of height " << page.height;
        // Compares with the labels seen so far only, which covers each pair once: 28 comparisons
        // for 8 labels.
        for (const wxRect &other : seen)
            if (other.Intersects(r))
                return ::testing::AssertionFailure() << "\"" << name << "\" overlaps another label";
        seen.push_back(r);
    }
    // The count keeps a page with missing labels, or with none at all, from passing for tidy.
    return seen.size() == 8 ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure() << seen.size() << " labels, not 8";
}

// Tries the three ways the page could lose room: the first layout, a dragged sash and a shrunken
// window. Like the tests above, it is registered during static initialisation, so standing after
// main() makes no difference.
TEST_F(GuiTest, TheGeneratorOutputPageShowsEveryLine)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open(); // the first start's 640 x 480
    // The layout settles as events are handled, so the check is repeated; on failure it is made
    // once more for its message.
    EXPECT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000)) << everyLabelInView(f).message();
    EXPECT_EQ(f.GetSize(), wxSize(640, 480));

    // The user drags the sash up, then far down.
    wxSplitterWindow *split = f.splitter();
    f.Raise();
    ASSERT_TRUE(pumpUntil([&] { return split->IsShownOnScreen(); }));
    wxUIActionSimulator mouse;
    // Drags the sash down by the given number of pixels, or up for a negative one, with the mouse
    // on the middle of the sash in screen coordinates.
    auto drag = [&](int by) {
        const int sash = split->GetSashPosition();
        const int x = split->GetClientSize().x / 2;
        mouse.MouseMove(split->ClientToScreen(wxPoint(x, sash + split->GetSashSize() / 2)));
        // A condition that is never true turns pumpUntil into a fixed pause that still handles
        // events.
        pumpUntil([] { return false; }, 50);
        mouse.MouseDown();
        // Moves in ten small steps, as a hand would. Multiplying before dividing keeps whole
        // numbers exact: for -60 the steps are -6, -12 and so on to -60.
        for (int step = 1; step <= 10; ++step) {
            mouse.MouseMove(split->ClientToScreen(wxPoint(x, sash + split->GetSashSize() / 2 + by * step / 10)));
            pumpUntil([] { return false; }, 20);
        }
        mouse.MouseUp();
        pumpUntil([] { return false; }, 100);
    };
    const int first = split->GetSashPosition();
    drag(-60);
    // Asks for only half of the 60 pixels; the point is that the mouse really has the sash, or the
    // next drag would prove nothing.
    ASSERT_LT(split->GetSashPosition(), first - 30) << "the drag did not reach the sash";
    drag(400);
    // 400 pixels down would hide labels, so the sash has to stop about where it began, give or
    // take 5 pixels.
    EXPECT_GE(split->GetSashPosition(), first - 5);
    EXPECT_TRUE(everyLabelInView(f));

    // The user shrinks the window: it keeps a height that shows them all.
    f.SetSize(wxSize(640, 150));
    EXPECT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000))
        << everyLabelInView(f).message() << "; frame " << f.GetSize().y << ", sash " << f.splitter()->GetSashPosition()
        << " of " << f.splitter()->GetClientSize().y;
    EXPECT_GT(f.GetSize().y, 150);
}

// The font follows the room on the page in both directions, while the window's least size must
// stay that of the small text, or the window could not be made small again.
TEST_F(GuiTest, OnALargeWindowTheOutputTextGrowsAndShrinksBackWithIt)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ASSERT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000)) << everyLabelInView(f).message();
    wxWindow *status = f.runView().statusLabel();
    // Taken at the first size and compared with twice over: the large window must at least double
    // it, and the small one must bring it back exactly.
    const int least = status->GetFont().GetPointSize();
    const wxSize minimum = f.GetMinClientSize();

    // Maximised on a large screen, with the output given half of it.
    f.SetSize(wxSize(1600, 1000));
    f.splitter()->SetSashPosition(f.splitter()->GetClientSize().y / 2);
    EXPECT_TRUE(pumpUntil([&] { return status->GetFont().GetPointSize() >= 2 * least; }, 3000))
        << status->GetFont().GetPointSize() << " pt";
    EXPECT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000)) << everyLabelInView(f).message();
    EXPECT_EQ(f.GetMinClientSize(), minimum) << "the grown text holds up the least size";

    f.SetSize(wxSize(640, 480));
    // Both are waited for together, since the window can return to its old size only if the grown
    // text gives way.
    EXPECT_TRUE(pumpUntil([&] { return status->GetFont().GetPointSize() == least && f.GetSize() == wxSize(640, 480); },
                          3000))
        << status->GetFont().GetPointSize() << " pt, " << f.GetSize().x << " x " << f.GetSize().y;
    EXPECT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000)) << everyLabelInView(f).message();
}

// The run changes labels while the window is still being laid out, which must neither resize the
// window nor push a label out of view.
TEST_F(GuiTest, ARunAtTheStartKeepsTheFirstSizeAndEveryLine)
{
    auto sim = startEmulator();
    writeCfg("port=" + sim->path() + "\n");
    MyFrame &f = open({"-r", file("p.frq", "dwell 0.5\n1000\n")});
    EXPECT_TRUE(pumpUntil([&] { return everyLabelInView(f); }, 3000)) << everyLabelInView(f).message();
    // Gives a late change of layout time to happen before the size is compared.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(f.GetSize(), wxSize(640, 480));
    // The emulator is a local of this test and goes before the fixture does, so the engine has to
    // be done with it by then.
    f.runView().waitForRun();
}

} // namespace
