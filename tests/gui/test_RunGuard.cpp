// A long run is guarded: a stray key does not end it, the commands that
// cannot act during it say why, and what plays stays in view.

#include "EngineFixture.h"
#include "GuiFixture.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct QuitCase {
    const char *name;
    int answer;
};

class QuitDuringARun : public WindowOnEmulator, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringARun, IsAskedAndAYesRestsTheGenerator)
{
    frame->editor()->SetValue("dwell 60\n1000\n");
    frame->editor()->SetSavePoint(); // no unsaved text to ask about
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000))
        << hexText(sim->received());
    dialogs.queue(GetParam().answer);
    // Exit, Ctrl+Q, Alt+F4 and the close box all come as a close that may be refused.
    const bool closed = frame->Close(false);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Zelt: A program is playing. Stop it and quit?");
    if (GetParam().answer == wxID_YES) {
        EXPECT_TRUE(closed);
        frame = nullptr; // gone
        EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    } else {
        EXPECT_FALSE(closed);
        EXPECT_TRUE(frame->running);
        EXPECT_FALSE(sim->waitForTail(hex(restHex), 300)) << "the run was stopped";
        command(Menu_Stop);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QuitDuringARun,
                         ::testing::Values(QuitCase{"StopAndQuit", wxID_YES}, QuitCase{"KeepPlaying", wxID_NO}),
                         [](const ::testing::TestParamInfo<QuitCase> &i) { return std::string(i.param.name); });

TEST_F(WindowOnEmulator, QuittingWithNoRunAsksNothingAndPropertiesDuringOneSaysWhy)
{
    frame->editor()->SetValue("dwell 60\n1000\n");
    frame->editor()->SetSavePoint(); // no unsaved text to ask about
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    command(Menu_Properties);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
              "A program is playing: the port can be changed once it has ended");
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    EXPECT_TRUE(frame->Close(false)); // an unasked dialog would fail the test
    frame = nullptr;
}

// The mnemonics of one menu name one item each, but for the pair that the
// program's first menus gave (Sto&p and &Pause).
TEST_F(GuiTest, EachMnemonicOfAMenuNamesOneItem)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    std::vector<wxMenu *> menus;
    for (std::size_t i = 0; i < f.GetMenuBar()->GetMenuCount(); ++i)
        menus.push_back(f.GetMenuBar()->GetMenu(i));
    for (std::size_t m = 0; m < menus.size(); ++m) {
        std::map<wxString, std::vector<std::string>> byKey;
        for (wxMenuItem *item : menus[m]->GetMenuItems()) {
            if (item->GetSubMenu() != nullptr)
                menus.push_back(item->GetSubMenu());
            const wxString label = item->GetItemLabel().BeforeFirst('\t');
            const int at = label.Find('&');
            if (at != wxNOT_FOUND && at + 1 < static_cast<int>(label.length()))
                byKey[label.Mid(at + 1, 1).Lower()].push_back(label.utf8_string());
        }
        for (const auto &[key, labels] : byKey) {
            if (labels == std::vector<std::string>{"Sto&p", "&Pause"})
                continue;
            EXPECT_EQ(labels.size(), 1u) << "menu " << m << ": " << ::testing::PrintToString(labels);
        }
    }
}

// The statement that plays is shown, wherever the user had scrolled to.
TEST_F(WindowOnEmulator, TheStatementThatPlaysComesIntoView)
{
    std::string program = "dwell 60\n1000\n";
    for (int i = 0; i < 60; ++i)
        program += "# note " + std::to_string(i) + "\n";
    frame->editor()->SetValue(program);
    frame->editor()->ScrollToLine(50);
    ASSERT_GT(frame->editor()->GetFirstVisibleLine(), 1);
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    // Line 2 ("1000") is selected as it plays, and shown.
    ASSERT_TRUE(pumpUntil([&] { return frame->editor()->LineFromPosition(frame->editor()->GetSelectionStart()) == 1; }));
    const int first = frame->editor()->GetFirstVisibleLine();
    EXPECT_TRUE(first <= 1 && 1 < first + frame->editor()->LinesOnScreen())
        << "lines " << first << " to " << first + frame->editor()->LinesOnScreen() << " shown";
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
}

} // namespace
