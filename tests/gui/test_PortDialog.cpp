// The window's port and its help under Xvfb: Properties, Find the
// generator, About and the help book.

#include "EngineFixture.h"
#include "GuiFixture.h"
#include "platform/Emulators.h"
#include "PortDialog.h"
#include "Version.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpwnd.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <unistd.h>

namespace {

// ---- Port, About ----

TEST_F(GuiTest, APortThatCannotBeOpenedIsExplainedAndNotStored)
{
    auto sim = startEmulator();
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    // A working port is chosen first, so that a good one is stored when the bad one is refused.
    // With nothing but the missing port of the settings, keeping the old port could not be told
    // from storing nothing at all.
    f.choosePort(wxString::FromUTF8(sim->path()));
    const wxString inUse = f.GetStatusBar()->GetStatusText(2);
    ASSERT_NE(inUse.Find(wxString::FromUTF8(sim->path())), wxNOT_FOUND) << inUse;
    // The answer is queued before the call because the message box comes up inside choosePort;
    // right after it `shown` holds that one text.
    dialogs.queue(wxID_OK);
    f.choosePort("/dev/zelt-missing");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0],
              "Communication error: Error opening /dev/zelt-missing    \n\nNo such file or directory   ");
    EXPECT_EQ(cfgValue("port"), sim->path());
    // The status bar names the port the runs go on to, not the one refused.
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(2), inUse);
}

// The counterpart of the refusal above: a port that opens brings up no message and goes into the
// settings at once. Properties is then opened and cancelled, which must leave the stored port as
// it was.
TEST_F(GuiTest, APortThatOpensIsStoredAndOffered)
{
    auto sim = startEmulator();
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.choosePort(wxString::FromUTF8(sim->path()));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(cfgValue("port"), sim->path());

    // The dialog offers the COM names, then this machine's ports, and preselects the stored one.
    int selection = -1;
    const wxArrayString choices = f.portChoices(&selection);
    // This handler runs only when Menu_Properties opens the dialog further down, and it reads
    // `selection` by reference. The ASSERT in it ends the handler, not the test, so the checks
    // after the command still run.
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        auto *c = dynamic_cast<wxSingleChoiceDialog *>(d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetSelection(), selection);
    });
    EXPECT_EQ(choices[0], "COM1");
    // The COM names fill the list from index 0, so COM9 stands at index 8.
    EXPECT_EQ(choices[8], "COM9");
    EXPECT_EQ(choices[selection].utf8_string(), sim->path());
    command(Menu_Properties);
    EXPECT_EQ(cfgValue("port"), sim->path());
}

TEST_F(GuiTest, PropertiesOffersRunningEmulatorsAndATypedPath)
{
    auto sim = startEmulator();
    std::filesystem::create_directories(tmp / "run");
    // An announcement carries a process id. The test gives its own, a process that is sure to be
    // alive while the dialog collects its lines.
    ASSERT_NE(platform::announceEmulator(folders.runtime, platform::EmulatorInfo{static_cast<long>(getpid()), sim->path(), '2'}), "");
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    int selection = 0;
    wxArrayString paths;
    // `paths` runs parallel to the lines: the index found for the emulator's text in one is used
    // to read its path from the other.
    const wxArrayString lines = f.portChoices(&selection, &paths, true);
    const int emulator = lines.Index(wxString::FromUTF8("Generator emulator (model 2) at " + sim->path()));
    ASSERT_NE(emulator, wxNOT_FOUND);
    EXPECT_EQ(paths[emulator].utf8_string(), sim->path());
    EXPECT_EQ(lines.Last(), "Other...");

    // The selection is set while the dialog is up, before wxID_OK is given as its answer, so that
    // OK takes the emulator's line and not the preselected one.
    dialogs.queue(wxID_OK, [&](wxDialog *d) { dynamic_cast<wxSingleChoiceDialog *>(d)->SetSelection(emulator); });
    command(Menu_Properties);
    EXPECT_EQ(cfgValue("port"), sim->path());

    // A typed path is tried like any port, and refused with the system's text.
    dialogs.queue(wxID_OK, [&](wxDialog *d) {
        // The list is asked for again when the dialog is up, since its length depends on the ports
        // and emulators there are at that moment. "Other..." is the last line, hence the count
        // less one.
        int now = 0;
        const int other = static_cast<int>(f.portChoices(&now, nullptr, true).GetCount()) - 1;
        dynamic_cast<wxSingleChoiceDialog *>(d)->SetSelection(other);
    });
    // One command uses three answers in the order they were queued: the list with "Other...", the
    // box for the path, and the message of the refusal.
    dialogs.queue(wxID_OK, [&](wxDialog *d) { dynamic_cast<wxTextEntryDialog *>(d)->SetValue("/dev/null"); });
    dialogs.queue(wxID_OK);
    command(Menu_Properties);
    // Four dialogs in all: the list from the first Properties, then the list, the path box and the
    // message from the second. The message is therefore at index 3.
    ASSERT_EQ(dialogs.shown.size(), 4u);
    // /dev/null can be opened but is no terminal, so the failure comes from setting up the line
    // and not from a missing file. That makes it a different case from /dev/zelt-missing.
    EXPECT_EQ(dialogs.shown[3], "Communication error: Error opening /dev/null    \n\nInappropriate ioctl for device   ");
    EXPECT_EQ(cfgValue("port"), sim->path());
}

// Three emulators stand for the three outcomes of asking a port: one stays silent, one answers and
// one is held open elsewhere. The dialog's list must show each outcome behind the port's line, and
// the selection must move to the one that answered.
TEST_F(GuiTest, FindTheGeneratorAsksEveryPortAndSelectsTheFirstThatAnswers)
{
    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    auto quiet = startEmulator(silent);
    auto sim = startEmulator();
    auto held = startEmulator();
    std::filesystem::create_directories(tmp / "run");
    // Each announcement is named by its process: three live ones.
    const long pids[] = {static_cast<long>(getpid()), static_cast<long>(getppid()), 1};
    // The ids are handed out in the order of the loop: the silent emulator gets this process, the
    // answering one its parent and the held one process 1. With one id for all three, the
    // announcements would share a name.
    int n = 0;
    for (GenSim *g : {quiet.get(), sim.get(), held.get()})
        ASSERT_NE(platform::announceEmulator(folders.runtime, platform::EmulatorInfo{pids[n++], g->path(), '2'}), "");
    // `other` lives to the end of the test, so the port stays taken for the whole search.
    DevIO other; // another program holds this one
    other.setPort(held->path().c_str());
    other.openPort(19200);
    ASSERT_TRUE(other.open);
    writeCfg("port=/dev/zelt-none\n");
    open();
    auto line = [&](const std::string &path) { return "Generator emulator (model 2) at " + path; };
    // The lines and the selection are copied out by the handler, because the dialog and its list
    // box are gone once the command has returned.
    std::vector<std::string> shown;
    std::string chosen;
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        auto *dlg = dynamic_cast<PortDialog *>(d);
        ASSERT_NE(dlg, nullptr);
        d->Show();
        dlg->startSearch();
        EXPECT_TRUE(dlg->searching());
        // The handler has to pump events itself for the search to come to its end. The 20 seconds
        // are only a limit; the wait is over as soon as searching() turns false.
        ASSERT_TRUE(pumpUntil([&] { return !dlg->searching(); }, 20000)) << "the search never ended";
        // The list box is found by its type among the dialog's direct children, so it must stay a
        // direct child for this loop to fill `shown`.
        for (wxWindow *child : d->GetChildren())
            if (auto *list = dynamic_cast<wxListBox *>(child)) {
                for (unsigned int i = 0; i < list->GetCount(); ++i)
                    shown.push_back(list->GetString(i).utf8_string());
                chosen = list->GetStringSelection().utf8_string();
            }
        d->Hide();
    });
    command(Menu_Properties);
    auto has = [&](const std::string &text) { return std::find(shown.begin(), shown.end(), text) != shown.end(); };
    EXPECT_TRUE(has(line(quiet->path()) + ": no answer"));
    EXPECT_TRUE(has(line(sim->path()) + ": Tarnix (model 2)"));
    EXPECT_TRUE(has(line(held->path()) + ": skipped: Device or resource busy"));
    // The settings name a port that does not exist, so this selection can only come from the
    // search. The silent emulator does not get it either, though it was announced first.
    EXPECT_EQ(chosen, line(sim->path()) + ": Tarnix (model 2)");
    EXPECT_TRUE(has("Generator emulator (built in)")) << "the built-in one is not asked";
}

TEST_F(GuiTest, ThePortDialogHasItsTitleBarAndItsKeysGoInTheScreensOrder)
{
    writeCfg("port=/dev/zelt-none\n");
    open();
    std::vector<std::string> order;
    std::string caption;
    long style = 0;
    // The handler only takes notes; the checks follow after the command, where a failed ASSERT
    // ends the test itself.
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        caption = d->GetTitle().utf8_string();
        style = d->GetWindowStyleFlag();
        // Tab goes from child to child in this order.
        for (wxWindow *child : d->GetChildren()) {
            if (dynamic_cast<wxListBox *>(child) != nullptr)
                order.push_back("list");
            else if (auto *b = dynamic_cast<wxButton *>(child))
                order.push_back(b->GetLabel().utf8_string());
        }
    });
    command(Menu_Properties);
    EXPECT_EQ(caption, "Select Serial Port");
    EXPECT_NE(style & wxCAPTION, 0) << "the dialog has a title bar to move and close it by";
    // The size is checked before the elements are read, as an index past the end of the vector
    // would be undefined behaviour.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "list");
    EXPECT_EQ(order[1], "&Find the generator");
}

TEST_F(GuiTest, ThePortDialogClosesAtOnceWhileItSearches)
{
    // A generator that answers only after a second and a half: the search
    // is still waiting for it when the dialog goes.
    GenSimOptions slow;
    slow.slowMs = 1500;
    auto sim = startEmulator(slow);
    std::filesystem::create_directories(tmp / "run");
    ASSERT_NE(platform::announceEmulator(folders.runtime, platform::EmulatorInfo{static_cast<long>(getpid()), sim->path(), '2'}), "");
    writeCfg("port=" + sim->path() + "\n");
    open();
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        // No events are pumped here. The handler returns as soon as the emulator has received the
        // first command, which leaves the search in the middle of its wait when the cancel
        // arrives.
        dynamic_cast<PortDialog *>(d)->startSearch();
        ASSERT_TRUE(sim->waitForCommands(1, 5000)) << "the search reached the generator";
    });
    // The measured time covers opening the dialog, starting the search and closing. A close that
    // waited for the answer would take at least the emulator's 1500 ms, so the limit of 1000 ms
    // tells the two apart.
    const auto t0 = std::chrono::steady_clock::now();
    command(Menu_Properties); // cancelled while the search waits for the answer
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

// One window width with one text for the status bar's connection field. The same long text appears
// at two widths, so that only the width decides whether it fits.
struct ConnectionCase {
    int windowWidth;
    const char *text;
    bool whole; ///< the field shows all of it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConnectionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConnectionCase &c, std::ostream *os)
{
    *os << c.windowWidth << " px: " << c.text;
}

class ConnectionField : public GuiTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionField, IsAsWideAsItsTextUpToAThirdOfTheBar)
{
    writeCfg("port=emulator\n");
    MyFrame &f = open();
    f.SetSize(GetParam().windowWidth, 480);
    f.runView().showConnection(GetParam().text);
    wxStatusBar &bar = *f.GetStatusBar();
    wxRect field, message;
    // A new window size reaches the status bar only with later events. The wait ends when the bar
    // is wider than nine tenths of the window asked for, which is 576 px for 640 and 1229 px for
    // 1366, so the old width is not measured.
    ASSERT_TRUE(pumpUntil([&] {
        return bar.GetFieldRect(2, field) && bar.GetFieldRect(0, message) &&
               bar.GetClientSize().x > GetParam().windowWidth * 9 / 10;
    }));
    // Compared with `whole` in both directions: a field that is wide enough where the text should
    // be cut fails as well.
    EXPECT_EQ(field.width >= bar.GetTextExtent(GetParam().text).x, GetParam().whole) << field.width;
    // The 2 px leave room for rounding and borders. On a bar of 640 px the field may take 215 px
    // and the messages must keep 318 px.
    EXPECT_LE(field.width, bar.GetClientSize().x / 3 + 2);
    EXPECT_GE(message.width, bar.GetClientSize().x / 2 - 2) << "the messages keep half the bar";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionField,
    ::testing::Values(ConnectionCase{640, "Tarnix (model 2) on COM3", true},
                      ConnectionCase{1366, "no answer on /dev/pts/3: nothing reaches the generator", true},
                      ConnectionCase{640, "no answer on /dev/pts/3: nothing reaches the generator", false}),
    [](const ::testing::TestParamInfo<ConnectionCase> &i) { return std::to_string(i.index); });

TEST_F(GuiTest, AboutNamesTheGenerator)
{
    auto sim = startEmulator();
    writeCfg("port=" + sim->path() + "\n");
    MyFrame &f = open();
    // The cut fits a version of three characters: 5 for "Zelt ", 3 for the version and 10 for the
    // rest make 18. The second check counts 5, 3 and 12, which is 20. A version of another length
    // needs both numbers changed.
    EXPECT_EQ(f.aboutText().utf8_string().substr(0, 18), std::string("Zelt ") + ZELT_VERSION + "  Tarnix\nM");
    // The port is set on the link directly, past choosePort and its message, and the text is asked
    // for again: it must follow the link's present port.
    f.link().setPort("/dev/zelt-none");
    EXPECT_EQ(f.aboutText().utf8_string().substr(0, 20), std::string("Zelt ") + ZELT_VERSION + "  no device\n");
}

TEST_F(GuiTest, HelpOpensTheBookBesideTheProgram)
{
    writeCfg("port=/dev/zelt-none\n");
    // The working folder belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path()); // no help/ below the working folder
    MyFrame &f = open();
    dialogs.queue(wxID_OK);
    command(Menu_Help);
    ASSERT_EQ(dialogs.shown, std::vector<std::string>{"Help: The help book help/zelt.hhp was not found."});

    // The book appears while the window is open, and the next Help must find it: the failure
    // before is not remembered. Called without options, copy takes the files directly in the
    // folder and does not go down into subfolders.
    std::filesystem::copy(std::string(ZELT_SOURCE_DIR) + "/help", tmp / "help");
    const size_t windows = wxTopLevelWindows.GetCount();
    command(Menu_Help);
    EXPECT_TRUE(pumpUntil([&] { return wxTopLevelWindows.GetCount() > windows; }));
    // Again: the same controller and its one frame, not a new one each time.
    wxHtmlHelpController *first = f.helpController();
    ASSERT_NE(first, nullptr);
    const size_t shown = wxTopLevelWindows.GetCount();
    command(Menu_Help);
    command(Menu_Help);
    // The condition is never true, so this just lets events run for 100 ms, time for a second
    // frame to turn up if one were made.
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(f.helpController(), first);
    EXPECT_EQ(wxTopLevelWindows.GetCount(), shown);
    std::filesystem::current_path(cwd);
}

struct HelpKey {
    int key;
    int modifiers;
};

void PrintTo(const HelpKey &k, std::ostream *os)
{
    *os << (k.key == WXK_ESCAPE ? "Escape" : "Ctrl+W");
}

class HelpWindow : public GuiTest, public ::testing::WithParamInterface<HelpKey> {};

// Opens the book, looks for the tree of chapters in its window and checks that the root is
// expanded, then sends the key to the page and waits for the window to go.
TEST_P(HelpWindow, ShowsEveryChapterAndClosesAtTheKey)
{
    writeCfg("port=/dev/zelt-none\n");
    std::filesystem::copy(std::string(ZELT_SOURCE_DIR) + "/help", tmp / "help");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    MyFrame &f = open();
    command(Menu_Help);
    // Put back before the first ASSERT, so that a failure below does not leave the process in the
    // temporary folder.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(pumpUntil([&] { return f.helpController() != nullptr && f.helpController()->GetFrame() != nullptr; }));
    wxFrame *help = f.helpController()->GetFrame();
    wxTreeCtrl *tree = nullptr;
    // A depth-first walk with its own stack through the help window and everything in it. It stops
    // at the first tree control; if there is none, the stack runs empty and `tree` stays null,
    // which the ASSERT after it reports.
    std::vector<wxWindow *> todo{help};
    while (!todo.empty() && tree == nullptr) {
        wxWindow *w = todo.back();
        todo.pop_back();
        tree = dynamic_cast<wxTreeCtrl *>(w);
        for (wxWindow *child : w->GetChildren())
            todo.push_back(child);
    }
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->IsExpanded(tree->GetRootItem())) << "the chapters are shown";

    help->Raise();
    wxWindow *page = f.helpController()->GetHelpWindow()->GetHtmlWindow();
    page->SetFocus();
    // The simulator types into whichever window has the focus, so the key must wait until the page
    // really has it.
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == page; }));
    wxUIActionSimulator().Char(GetParam().key, GetParam().modifiers);
    // Closed may mean that the controller has let go of its frame or that the frame is merely
    // hidden. The controller is asked first: `help` is looked at only while the controller still
    // has a frame.
    EXPECT_TRUE(pumpUntil([&] { return f.helpController()->GetFrame() == nullptr || !help->IsShown(); }));
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpWindow,
                         ::testing::Values(HelpKey{WXK_ESCAPE, wxMOD_NONE}, HelpKey{'W', wxMOD_CONTROL}),
                         [](const ::testing::TestParamInfo<HelpKey> &i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, hence "CtrlW" here and "Ctrl+W" in the printed value.
                             return std::string(i.param.key == WXK_ESCAPE ? "Escape" : "CtrlW");
                         });

// An installed layout of its own: bin/ for the program, share/ beside it.

} // namespace
