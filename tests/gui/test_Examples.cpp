// The example programs and the installed files, as a copy of the program
// finds them: under its prefix's share folder, or beside it when portable.

#include "GuiFixture.h"

#include <wx/choicdlg.h>
#include <wx/iconbndl.h>
#include <wx/listbox.h>

#include <filesystem>

namespace {

// Lays out an installed copy in the test's folder: the settings under bin, and the examples under
// share/zelt/examples next to it.
class Installed : public GuiTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(tmp / "share/zelt/examples");
        // Written in reverse order of their names, with a text file among them, so the tests can
        // tell that the list is sorted and holds only programs.
        file("share/zelt/examples/b-second.frq", "2000 3000\n");
        file("share/zelt/examples/a-first.frq", "1000 1\n");
        file("share/zelt/examples/notes.txt", "not a program\n");
        std::filesystem::create_directories(tmp / "bin");
        file("bin/zelt.cfg", "port=/dev/zelt-none\n");
    }
    // The path given stands for where the program lies, and the examples and icons are looked for
    // from there.
    MyFrame &openInstalled() { return open({}, tmp / "bin/zelt"); }
};

TEST_F(Installed, OpenExampleOpensTheChosenOneAsANewProgram)
{
    MyFrame &f = openInstalled();
    ASSERT_EQ(f.document().examplePaths().size(), 2u);
    // Entry 1 is the second in the list, which is b-second.frq once the names are sorted.
    dialogs.queue(wxID_OK, [](wxDialog *d) { dynamic_cast<wxSingleChoiceDialog *>(d)->SetSelection(1); });
    command(Menu_OpenExample);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Open Example"});
    EXPECT_EQ(f.editor()->GetValue(), "2000 3000\n");
    EXPECT_EQ(f.GetTitle(), "b-second.frq (example) - Zelt");
    EXPECT_EQ(f.getCurPath(), ""); // Save asks where, never into the examples
    EXPECT_FALSE(f.editor()->IsModified());
    // Changed, it is asked about by its name.
    f.editor()->AppendText("4000\n");
    // Forgets the Open Example dialog, so that the count below covers just the question that New
    // asks.
    dialogs.shown.clear();
    dialogs.queue(wxID_CANCEL);
    command(Menu_New);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find("\"b-second.frq\" has changes"), std::string::npos) << dialogs.shown[0];
    // Its run's log and its exports are offered under its name.
    dialogs.queue(wxID_CANCEL, [](wxDialog *d) {
        // The suggested name is read while the dialog is up: the example's name with .png in place
        // of .frq, though the program has no path.
        EXPECT_EQ(dynamic_cast<wxFileDialog *>(d)->GetFilename(), "b-second.png");
    });
    command(Menu_ExportPng);
    // An empty queue proves that the dialog came up. If it had not, the check inside the callback
    // would never have run and the test would pass without it.
    EXPECT_EQ(dialogs.answers.size(), 0u);
}

TEST_F(Installed, OpenExampleSaysWhatEachExampleDoes)
{
    // The comment runs over two lines and its second sentence begins on the first, which shows
    // that the description stops at the end of a sentence and not at the end of a line.
    file("share/zelt/examples/a-first.frq", "# Warm-up: three steps on A. They take\n# six seconds.\n1000\n");
    file("share/zelt/examples/c-long.frq",
         "# A comment far too long for one line of a list, which goes on and on about its steps\n1000\n");
    openInstalled();
    std::vector<std::string> lines;
    // The rows are copied out while the dialog exists, as its list box goes away with it.
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        for (wxWindow *child : d->GetChildren())
            if (auto *list = dynamic_cast<wxListBox *>(child))
                for (unsigned int i = 0; i < list->GetCount(); ++i)
                    lines.push_back(list->GetString(i).utf8_string());
    });
    command(Menu_OpenExample);
    // The three cases in turn: the first sentence of the opening comment, the bare name where
    // there is no comment, and a long sentence cut between words and ended with an ellipsis.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "a-first.frq - Warm-up: three steps on A.", "b-second.frq",
                         "c-long.frq - A comment far too long for one line of a list, which goes on and on\u2026"}));
}

TEST_F(Installed, OpenExampleShowsEveryExampleAtOnce)
{
    // Twelve more with the two from SetUp make 14, the number of rows that must fit without
    // scrolling.
    for (int i = 0; i < 12; ++i)
        file("share/zelt/examples/" + std::to_string(10 + i) + "-more.frq", "1000\n");
    MyFrame &f = openInstalled();
    ASSERT_EQ(f.document().examplePaths().size(), 14u);
    // Stays at -1 if the dialog never comes up or has no list box, so the check at the end fails
    // then too.
    int perPage = -1;
    dialogs.queue(wxID_CANCEL, [&](wxDialog *d) {
        // Shown for real, as the user sees it, to count the rows in view.
        d->Show();
        for (wxWindow *child : d->GetChildren())
            if (auto *list = dynamic_cast<wxListBox *>(child)) {
                // The number of rows that fit is known only after the list has been laid out at
                // its real size.
                pumpUntil([&] { return list->GetCountPerPage() > 1; });
                perPage = list->GetCountPerPage();
            }
        d->Hide();
    });
    command(Menu_OpenExample);
    EXPECT_GE(perPage, 14);
}

TEST_F(Installed, WithoutExamplesOpenExampleSaysSo)
{
    std::filesystem::remove_all(tmp / "share/zelt/examples");
    MyFrame &f = openInstalled();
    f.editor()->SetValue("kept");
    dialogs.queue(wxID_OK);
    command(Menu_OpenExample);
    // rfind from position 0 can match only at the very start, so the check below compares the
    // beginning of the message and leaves the rest of it open.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // It says where it looked, beside the program first.
    EXPECT_EQ(dialogs.shown[0].rfind("Open Example: The example programs were not found. Zelt looked in:\n" +
                                         (tmp / "bin/examples") + "\n" + (tmp / "share/zelt/examples") + "\n",
                                     0),
              0u)
        << dialogs.shown[0];
    // The message takes the place of the list, and the text that was in the editor must come
    // through it unchanged.
    EXPECT_EQ(f.editor()->GetValue(), "kept");
}

TEST_F(Installed, APortableCopyFindsTheExamplesBesideIt)
{
    // With the shared folder gone, the one example found can only have come from the folder beside
    // the program.
    std::filesystem::remove_all(tmp / "share/zelt/examples");
    std::filesystem::create_directories(tmp / "bin/examples");
    file("bin/examples/c-beside.frq", "4000\n");
    MyFrame &f = openInstalled();
    ASSERT_EQ(f.document().examplePaths().size(), 1u);
    EXPECT_EQ(f.document().examplePaths()[0].utf8_string(), tmp / "bin/examples/c-beside.frq");
}

TEST_F(Installed, TheWindowTakesTheInstalledIconsOrItsOwn)
{
    EXPECT_EQ(openInstalled().GetIcons().GetIconCount(), 1u); // the built-in 32 px one
    // The icons are chosen when a window opens, so this one is closed and a new one opened after
    // the files are in place.
    closeFrame();
    for (const char *size : {"32x32", "48x48", "256x256"}) {
        const std::string dir = tmp / (std::string("share/icons/hicolor/") + size + "/apps");
        std::filesystem::create_directories(dir);
        std::filesystem::copy(std::string(ZELT_BIN_DIR) + "/../share/icons/hicolor/" + size + "/apps/zelt.png", dir);
    }
    const wxIconBundle icons = openInstalled().GetIcons();
    // Three and not four: the installed icons replace the built-in one and are not added to it.
    ASSERT_EQ(icons.GetIconCount(), 3u);
    // FALLBACK_NONE keeps the bundle from offering another size instead, so a width of 256 means
    // that the large icon was really loaded.
    EXPECT_EQ(icons.GetIcon(wxSize(256, 256), wxIconBundle::FALLBACK_NONE).GetWidth(), 256);
}

} // namespace
