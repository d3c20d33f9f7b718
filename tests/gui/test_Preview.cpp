// The preview under Xvfb: the plan of the editor's text, the run drawn over
// it, its keys and mouse, its exports; and the window around a run's end.

#include "EngineFixture.h"
#include "GuiFixture.h"
#include "PreviewPlotShared.h"

#include <wx/dcmemory.h>
#include <wx/dcsvg.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// ---- Preview ----

/// Waits for the preview of the text as it is now, not of an earlier one.
bool previewOfTheText(MyFrame &f)
{
    // Each refresh raises the count of previews asked for, and the two counts agree only once the
    // latest has been delivered. A text that gives no timeline makes this wait run out and return
    // false, so such tests compare the counts themselves.
    f.refreshPreview();
    return pumpUntil([&] { return f.previewShown() == f.previewAsked() && f.preview()->timeline() != nullptr; },
                     5000);
}

TEST_F(GuiTest, TheFirstErrorIsMarkedWhileTypingAndTheMouseOnItSaysWhy)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    // A line that widens the editor is no matter to the tips.
    e.SetValue("dwell 1 # a comment long enough to widen the editor's scrolling\n1000\nfoo 3\n2000\n");
    f.refreshPreview();
    // Waits on the counts alone, since previewOfTheText would also insist on a timeline and this
    // text has an error in it.
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    EXPECT_EQ(e.typingErrorLine(), 3u);
    const int onIt = e.PositionFromLine(2) + 1;
    EXPECT_NE(e.IndicatorAllOnFor(onIt), 0) << "the line is underlined";
    EXPECT_EQ(e.IndicatorAllOnFor(e.PositionFromLine(1) + 1), 0) << "and no other";

    // The mouse resting on the line shows the message.
    f.Raise();
    // PointFromPosition gives the upper left corner of the character. Two pixels to the right and
    // half a line down puts the mouse on the text itself and not on its border.
    const wxPoint at = e.ClientToScreen(e.PointFromPosition(onIt) + wxPoint(2, e.TextHeight(2) / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(at);
    ASSERT_TRUE(pumpUntil([&] { return e.CallTipActive(); }, 3000)) << "no tip over the error";
    // Only the end is compared: the message must close with the reason on a line of its own,
    // whatever stands before it.
    EXPECT_TRUE(e.typingErrorText().EndsWith("\nunknown statement 'foo'")) << e.typingErrorText();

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
    // The typed keys arrive as events, so the text is awaited first. Otherwise the check for no
    // tip could pass before the space had reached the editor.
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "1000 "; }));
    EXPECT_FALSE(e.CallTipActive()) << "a number has no form to show";
    // Written with a capital on purpose: the keyword is recognised whatever its case. The number
    // before it on the same line does not hinder the tip either.
    keys.Text("Wave ");
    ASSERT_TRUE(pumpUntil([&] { return e.CallTipActive(); })) << text(f);
    keys.Char(WXK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return !e.CallTipActive(); }));
}

// A sweep takes three operands. The tip must outlast the spaces after the first two and close at
// the space after the third; a second tip, for "dwell", is then left open for Run to close.
TEST_F(WindowOnEmulator, TheFormStaysUntilTheLastOperandIsInAndGoesAtRun)
{
    ProgramEditor &e = *frame->editor();
    frame->Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    keys.Text("sweep 100 200 ");
    // Waits for the whole text, so that the tip is judged after the space behind the second
    // operand and not at some key before it.
    ASSERT_TRUE(pumpUntil([&] { return text(*frame) == "sweep 100 200 "; })) << text(*frame);
    EXPECT_TRUE(e.CallTipActive()) << "the step is still to come";
    keys.Text("300 ");
    EXPECT_TRUE(pumpUntil([&] { return !e.CallTipActive(); })) << "all three are in";
    keys.Char(WXK_RETURN);
    keys.Text("dwell ");
    ASSERT_TRUE(pumpUntil([&] { return e.CallTipActive(); })) << text(*frame);
    command(Menu_Run);
    // Checked straight after the command with no wait: Run has to close the tip itself, not some
    // later event.
    EXPECT_FALSE(e.CallTipActive()) << "nothing is typed during a run";
    command(Menu_Stop);
    // The run must have ended before the test does, so that the fixture does not take the window
    // down in the middle of it.
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
}

TEST_F(GuiTest, CtrlSpaceCompletesKeywordsAndAfterGotoTheLabels)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    ProgramEditor &e = *f.editor();
    e.SetValue("label warm\n1000\nlabel cool 2000\n");
    // The caret goes behind the last line, as the typed text has to follow the program and not
    // land at its start.
    e.DocumentEnd();
    f.Raise();
    e.SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &e; }));
    wxUIActionSimulator keys;
    keys.Text("dw");
    keys.Char(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(pumpUntil([&] { return e.AutoCompActive(); })) << text(f);
    // With the list open, Return takes the chosen entry and adds no new line; the text awaited
    // next ends in "dwell" with nothing behind it. The Return after " 1" finds no list and does
    // break the line.
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return text(f) == "label warm\n1000\nlabel cool 2000\ndwell"; })) << text(f);
    keys.Text(" 1");
    keys.Char(WXK_RETURN);
    // The letter "w" also begins the keyword "wave". That "warm" is filled in shows that labels
    // are offered after goto in place of keywords.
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
    // The book is looked for from the working folder when help is asked for, so the folder is
    // changed before F1 is sent and put back at the end.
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
    // The page's anchor must be the very word under the caret, so the help needs an anchor spelled
    // like the statement.
    EXPECT_TRUE(pumpUntil([&] { return page->GetOpenedAnchor() == "sweep"; })) << page->GetOpenedAnchor();
    EXPECT_NE(page->GetOpenedPage().Find("/language.html"), wxNOT_FOUND) << page->GetOpenedPage();
    std::filesystem::current_path(cwd);
}

TEST_F(GuiTest, ThePreviewFollowsTheTextWithItsExactSteps)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    // Taken before the text changes. The counts of asked and shown may already agree for the old
    // text, so the wait below also needs a request newer than this one.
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
    EXPECT_EQ(f.preview()->describe(600), "0:00:00.600   A 2 kHz 50%   B held high   line 2");
    EXPECT_EQ(f.preview()->describe(1200), "0:00:01.200   A held high   B 300 Hz 50%   line 4");
    // The end belongs to no line, so the text names none. 0 Hz reads "held high" for a square wave
    // and "held low" for the wave "low".
    EXPECT_EQ(f.preview()->describe(1501), "0:00:01.501   A held high   B held low");

    f.editor()->SetValue("1000\nfoo");
    ASSERT_TRUE(pumpUntil([&] { return f.preview()->timeline() == nullptr; }, 5000));
    EXPECT_EQ(f.preview()->message(), "ERROR: foo\nnear line 2:\n   foo");

    // An endless loop. The plan must still come to an end and give a timeline, cut at 60 minutes
    // and with a note that says so.
    f.editor()->SetValue("label a\n1000\ngoto a");
    ASSERT_TRUE(pumpUntil([&] { return f.preview()->timeline() != nullptr; }, 10000));
    EXPECT_EQ(f.preview()->note(), "only the first 60 minutes are shown: the program runs longer");
}

// An error that only a run reaches (a goto to no label) is marked and named
// before Run, where the run would come to it.
TEST_F(GuiTest, AnErrorTheRunWouldReachIsShownBeforeRun)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 5\n1000\ngoto nowhere\n");
    // Waits for the mark itself, with a longer limit: the error shows only when the program is
    // followed to its goto, not when its lines are read.
    ASSERT_TRUE(pumpUntil([&] { return f.editor()->typingErrorLine() == 3u; }, 10000))
        << f.editor()->typingErrorLine();
    EXPECT_NE(f.editor()->typingErrorText().Find("label does not exist"), wxNOT_FOUND) << f.editor()->typingErrorText();
    ASSERT_NE(f.preview()->timeline(), nullptr); // the steps up to it are drawn
    EXPECT_EQ(f.preview()->note(), "the run stops at line 3: label does not exist");
    f.editor()->SetValue("dwell 5\n1000\n");
    // Once the text is mended, both must go: the editor's mark and the note on the preview.
    EXPECT_TRUE(pumpUntil([&] { return f.editor()->typingErrorLine() == 0u && f.preview()->note().IsEmpty(); }, 10000));
}

/// The preview of `program` on its page, shown on the screen.
PreviewPlot *shownPlot(MyFrame &f, const char *program)
{
    // Returns null if the plan or the page does not come in time, so callers check the pointer
    // before they use it.
    f.editor()->SetValue(program);
    if (!previewOfTheText(f))
        return nullptr;
    PreviewPlot *plot = f.preview();
    f.notebook()->SetSelection(2);
    f.Raise();
    // The page gets its real size only after it has been shown and laid out. Positions for clicks
    // are worked out from that size, so it must be settled first.
    if (!pumpUntil([&] { return plot->IsShownOnScreen() && plot->GetClientSize().x > 300; }))
        return nullptr;
    return plot;
}

/// Clicks the plot where program time `ms` is drawn; returns that x.
int clickAt(PreviewPlot *plot, std::int64_t ms)
{
    const wxSize size = plot->GetClientSize();
    // Finds the first column whose time is `ms` or later, by asking the plot itself. `ms` has to
    // lie within the part in view, as the loop has no other stop.
    int x = 0;
    while (plot->timeAt(x, size) < ms)
        ++x;
    wxUIActionSimulator mouse;
    mouse.MouseMove(plot->ClientToScreen(wxPoint(x, size.y / 3)));
    // Lets the plot handle the mouse's move before the click arrives.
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
    // Three steps of 10 s and the 1 ms of the start make 30001 ms.
    EXPECT_EQ(plot->viewEnd(), 30001);
    // A click in the middle third: the step of line 3.
    const int x = clickAt(plot, 15000);
    ProgramEditor *e = f.editor();
    EXPECT_TRUE(pumpUntil([&] { return e->GetSelectionStart() == e->PositionFromLine(2); }));
    // Half of 30001 ms is 15000.5 ms, so the span is compared with a tolerance of 2 ms for
    // rounding at both ends.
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
    // The keys below go to the window with the focus, so the click must have given it to the plot
    // first.
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == plot; }));
    auto span = [&] { return plot->viewEnd() - plot->viewStart(); };
    ui.Char('+');
    ASSERT_TRUE(pumpUntil([&] { return span() < 30001; }));
    // One press of plus leaves four fifths of the span: 0.8 times 30001 is 24000.8 ms.
    EXPECT_NEAR(static_cast<double>(span()), 24001, 2);
    ui.Char(WXK_RIGHT);
    EXPECT_TRUE(pumpUntil([&] { return plot->viewStart() > 0; }));
    const std::int64_t start = plot->viewStart();
    ui.Char(WXK_LEFT);
    EXPECT_TRUE(pumpUntil([&] { return plot->viewStart() < start; }));
    // The two steps outwards change the view again, so that Home has to restore the whole program
    // exactly and not merely undo the last key.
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
    // A fixed size, drawn into an image away from the window, keeps the pixels independent of the
    // page's layout. timeAt and yOf must be asked with the same size as the drawing.
    const wxSize size(600, 300);
    const wxImage image = drawnPlot(*plot, size);
    // Channel A's colour in the column of each second's step.
    auto cyanAt = [&](std::int64_t ms) {
        // The column is found through timeAt, then each row with exactly channel A's cyan is
        // collected. Blended pixels at the edge of a line do not count.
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
    // Rows count downwards, so the lower line has the larger y.
    EXPECT_GT(zero, hundred + 4) << "0 Hz lies below the lowest decade, apart from it";
    auto near = [](const std::vector<int> &rows, int y) {
        // A row may differ by one pixel for rounding. An empty column gives false, so a line that
        // was not drawn fails the checks that expect one.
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

// The program's line breaks are printed as spaces, which keeps a case on one line of the test's
// output.
void PrintTo(const AxisCase &c, std::ostream *os)
{
    for (const char *p = c.program; *p != '\0'; ++p)
        *os << (*p == '\n' ? ' ' : *p);
}

class FrequencyAxis : public GuiTest, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(FrequencyAxis, LabelsTwoAndFiveWithinEachDecadeOfANarrowRange)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue(GetParam().program);
    ASSERT_TRUE(previewOfTheText(f));
    std::vector<double> labelled;
    std::size_t between = 0;
    // Both arms of the conditional must have the same type. push_back returns nothing, so the
    // count is cast to void as well.
    for (const PreviewPlot::FrequencyTick &t : f.preview()->frequencyTicks())
        t.labelled ? labelled.push_back(t.hz) : void(++between);
    // An ASSERT, since the loop below reads both vectors with one index.
    ASSERT_EQ(labelled.size(), GetParam().labelled.size());
    for (std::size_t i = 0; i < labelled.size(); ++i)
        EXPECT_NEAR(labelled[i], GetParam().labelled[i], 1e-6);
    EXPECT_EQ(between, GetParam().between);
}

// The axis runs over whole decades. 200 to 800 Hz lies within 100 to 1000: labels at 1, 2 and 5
// and fainter lines at 3, 4, 6, 7, 8 and 9, six in all. 20 to 800 Hz takes two decades and so
// twelve. 20 to 8000 Hz takes three, and there only the decades are left, with no lines between.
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
    // On a logarithmic axis the middle between 250 and 750 Hz is the root of their product, about
    // 433 Hz, so 500 Hz stands clearly above it.
    EXPECT_GT(offMiddle(), 5);
    wxCommandEvent check(wxEVT_MENU, Menu_LinearAxis);
    // The integer of a menu event holds the check mark's state; 1 means the entry has just been
    // ticked. The event is handled within ProcessWindowEvent, so the axis can be asked right after
    // it.
    check.SetInt(1);
    f.ProcessWindowEvent(check);
    EXPECT_TRUE(plot->linear());
    EXPECT_LE(offMiddle(), 1);
}

TEST_F(GuiTest, ALinearAxisFitsTheStepsInRoundTicksAboveOneZero)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000 2000\n");
    ASSERT_TRUE(previewOfTheText(f));
    f.preview()->setLinear(true);
    std::vector<double> ticks;
    for (const PreviewPlot::FrequencyTick &t : f.preview()->frequencyTicks()) {
        EXPECT_TRUE(t.labelled);
        ticks.push_back(t.hz);
    }
    // The ticks go up in even steps of 500 to the highest step played, with no decade above it.
    // Zero is not among them.
    EXPECT_EQ(ticks, (std::vector<double>{500, 1000, 1500, 2000}));
    // The highest step at the top line, half of it halfway, and 0 Hz at the foot.
    const wxSize size(600, 300);
    const PreviewPlot &p = *f.preview();
    // 1e-6 Hz stands for the foot of the scale without being the special value 0. The distance
    // from 2000 to 1000 Hz must equal that from 1000 Hz to the foot, give or take a pixel.
    EXPECT_LE(std::abs(p.yOf(2000, size) - p.yOf(1000, size) - (p.yOf(1000, size) - p.yOf(1e-6, size))), 1);
    // Unlike on the logarithmic axis, 0 Hz has no separate line here: it falls together with the
    // foot of the scale.
    EXPECT_LE(std::abs(p.yOf(0, size) - p.yOf(1e-6, size)), 1);
    EXPECT_LT(p.yOf(2000, size), 40); // near the plot's top, not a fifth of the way up
}

TEST_F(GuiTest, TheLegendIsShownAndTheLastTimeLabelIsNotCut)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 10\n1000\n2000\n"); // 0:00:20 falls on the right edge
    ASSERT_TRUE(previewOfTheText(f));
    const wxSize size(600, 300);
    const wxImage image = drawnPlot(*f.preview(), size);
    auto lit = [&](int x, int y) { return image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) > 150; };
    // The time labels' row: text near the right edge, none touching it.
    bool nearRight = false, atEdge = false;
    // The last two columns are looked at apart from the 58 before them. A label that was cut would
    // reach into those two, while one moved inwards lights only the others.
    for (int y = size.y - 18; y < size.y; ++y) {
        for (int x = size.x - 60; x < size.x - 2; ++x)
            nearRight = nearRight || lit(x, y);
        atEdge = atEdge || lit(size.x - 1, y) || lit(size.x - 2, y);
    }
    EXPECT_TRUE(nearRight) << "the last label is drawn";
    EXPECT_FALSE(atEdge) << "and not cut at the edge";
    // The legend's "held low" swatch, on the top line.
    bool swatch = false;
    // Only the top 20 rows of the right half are searched, so that a line in this colour within
    // the plot is not taken for the legend's key.
    for (int y = 0; y < 20; ++y)
        for (int x = size.x / 2; x < size.x; ++x)
            swatch = swatch || (image.GetRed(x, y) == 150 && image.GetGreen(x, y) == 60 && image.GetBlue(x, y) == 60);
    EXPECT_TRUE(swatch) << "the legend shows held low's colour";
}

TEST_F(WindowOnEmulator, TheCursorFollowsTheRunAndTheGaugeShowsItsShare)
{
    // Eight seconds: the run is still going when the cursor has moved on.
    frame->editor()->SetValue("dwell 0.4\n100 200 300 400 500 600 700 800 900 1000\n"
                              "100 200 300 400 500 600 700 800 900 1000");
    // The plan is ready before Run here; a start without it has a test of its own below.
    ASSERT_TRUE(previewOfTheText(*frame));
    command(Menu_Run);
    PreviewPlot *plot = frame->preview();
    ASSERT_TRUE(pumpUntil([&] { return plot->cursor() > 0; }, 5000));
    const std::int64_t first = plot->cursor();
    // A single value above 0 could be a cursor that then stands still, so it has to move on by
    // another 300 ms.
    EXPECT_TRUE(pumpUntil([&] { return plot->cursor() >= first + 300; }, 5000)) << first << " " << plot->cursor();
    EXPECT_TRUE(pumpUntil([&] { return frame->runView().progressGauge()->IsShown() && frame->runView().progressGauge()->GetValue() > 0; }));
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    // The cursor is at -1 when no run is going on, and the gauge is hidden again.
    EXPECT_EQ(plot->cursor(), -1);
    EXPECT_FALSE(frame->runView().progressGauge()->IsShown());
}

TEST_F(WindowOnEmulator, TheGaugeCountsThePausesAndAStoppedRunsLineEndsAtTheStop)
{
    // The dwells add up to 0.4 s; the pause makes the run 4.4 s long.
    frame->editor()->SetValue("dwell 0.2\n1000\npause 4\n2000\n");
    ASSERT_TRUE(previewOfTheText(*frame));
    command(Menu_Run);
    PreviewPlot *plot = frame->preview();
    wxGauge *gauge = frame->runView().progressGauge();
    // 800 ms is well past the first dwell of 0.2 s and inside the pause, which lasts until about
    // 4.2 s.
    ASSERT_TRUE(pumpUntil([&] { return plot->cursor() >= 800 && gauge->IsShown(); }, 5000)) << plot->cursor();
    // 0.8 of 4.4 s is less than a fifth. Measured against the dwells alone, the run would be past
    // its end by now.
    EXPECT_LT(gauge->GetValue(), 500) << "0.8 s of 4.4 s, not of the dwells' 0.4 s";
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
    // What was played stays on the plot after the stop, and the drawing below relies on that.
    ASSERT_TRUE(plot->showsPlayed());
    const wxSize size(600, 300);
    const wxImage image = drawnPlot(*plot, size);
    auto played = [&](int x, int y) {
        // A pixel counts as played if it has exactly the played colour of one of the channels.
        for (const wxColour &c : plot::playedColour)
            if (image.GetRed(x, y) == c.Red() && image.GetGreen(x, y) == c.Green() && image.GetBlue(x, y) == c.Blue())
                return true;
        return false;
    };
    // The columns are gone through from left to right, so the last match is the rightmost one; -1
    // means that no played line was found.
    int lastPlayed = -1;
    for (int x = 0; x < size.x; ++x)
        for (int y = 20; y < size.y; ++y) // below the legend, whose "played" key has the colour too
            if (played(x, y))
                lastPlayed = x;
    EXPECT_GT(lastPlayed, 0) << "the played line is drawn";
    // Stopped in the pause, within the run's first 2 s of 4.4.
    EXPECT_LT(lastPlayed, size.x / 2) << "and ends where the run was stopped";
}

TEST_F(WindowOnEmulator, APlanReadyOnlyAfterTheStartStillGivesTheRunItsEnd)
{
    // Run at once, before the preview of the text is worked out.
    frame->editor()->SetValue("dwell 0.2\n1000\npause 4\n2000\n");
    command(Menu_Run);
    ASSERT_TRUE(frame->running);
    wxStaticText *time = frame->runView().timeLabel();
    // The total of 4.4 s is shown in whole seconds, rounded down. It can get there only after the
    // start, when the plan of the text has arrived.
    EXPECT_TRUE(pumpUntil([&] { return time->GetLabel().StartsWith("Time       total: 0h0m4s"); }, 5000))
        << time->GetLabel();
    PreviewPlot *plot = frame->preview();
    wxGauge *gauge = frame->runView().progressGauge();
    ASSERT_TRUE(pumpUntil([&] { return plot->cursor() >= 800 && gauge->IsShown(); }, 5000)) << plot->cursor();
    // The same bound as with a plan ready in time: the late plan must give the gauge the full 4.4
    // s to measure against.
    EXPECT_LT(gauge->GetValue(), 500);
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 5000));
}

TEST_F(GuiTest, TheKeysAndTheCaretComeBackToTheEditorWhenARunEnds)
{
    writeCfg("port=emulator\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 0.05\n1000\n2000\n");
    f.Raise();
    f.editor()->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == f.editor(); }));
    // The first line is 10 characters and its line break, so the second begins at 11, and 15 is
    // behind its four digits.
    f.editor()->GotoPos(15); // line 2, after "1000"
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return !f.running; }, 10000));
    // The focus may come back a little after `running` turns false, so it is awaited and not
    // checked at once.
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
    // A line of 300 digits is wider than the editor. If the keys reached the text, it could scroll
    // sideways, and the last check would see that.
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
    // The page is turned twice forwards and once back while the editor keeps the focus, so both
    // keys have to work from there.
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
    // The plot's page has to be in front before the plot can take the focus.
    f.notebook()->SetSelection(2);
    const wxSize size(400, 200);
    // The left edge, halfway down: lit by the ring, dark without it.
    auto edge = [&] {
        // Counts the rows with a bright red part in column 1, over the middle half of the height.
        // At 200 px these are the 100 rows from 50 to 149, clear of the corners.
        const wxImage image = drawnPlot(*f.preview(), size);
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

TEST_F(GuiTest, APreviewSlowToComeSaysItIsUpdatingOverTheLastOne)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000 2000");
    ASSERT_TRUE(previewOfTheText(f));
    // The page's words, as an SVG drawing of it holds them.
    auto page = [&](bool forExport) {
        const std::string path = tmp / "page.svg";
        {
            // The drawing has a block of its own because the file is complete only when the SVG
            // context is destroyed; it is read after that.
            wxSVGFileDC dc(wxString::FromUTF8(path), 640, 300);
            f.preview()->render(dc, wxSize(640, 300), forExport);
        }
        return slurp(path);
    };
    const std::string updating = "updating\u2026";
    EXPECT_EQ(page(false).find(updating), std::string::npos);
    // Every plan here is slower than no time at all.
    f.hintAfterMs = 0;
    f.editor()->SetValue("dwell 1\n1000 2000 3000");
    f.refreshPreview();
    // Drawn straight after the refresh with no events pumped in between, so the new plan has not
    // been delivered yet and the old one is still on the page.
    const std::string waiting = page(false);
    EXPECT_NE(waiting.find(updating), std::string::npos);
    EXPECT_NE(waiting.find("The whole program: 0:00:02"), std::string::npos) << "the last plot stays";
    EXPECT_EQ(page(true).find(updating), std::string::npos) << "an export never says it";
    ASSERT_TRUE(pumpUntil([&] { return f.previewShown() == f.previewAsked(); }, 5000));
    const std::string done = page(false);
    EXPECT_EQ(done.find(updating), std::string::npos);
    // The new total shows that the page now has the plan of the new text: three steps of 1 s where
    // there were two.
    EXPECT_NE(done.find("The whole program: 0:00:03"), std::string::npos);
}

TEST_F(GuiTest, ThePreviewExportsAsPngAndSvg)
{
    writeCfg("port=/dev/zelt-none\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 1\n1000 2000");
    ASSERT_TRUE(previewOfTheText(f));
    // The mouse rests on the plot: the page shows the step there, an export its caption.
    wxMouseEvent hover(wxEVT_MOTION);
    // The mouse's move is handed to the plot as an event, without a real pointer, at the middle of
    // the page, where a step is drawn and the page would name its line.
    hover.m_x = f.preview()->GetClientSize().x / 2;
    hover.m_y = f.preview()->GetClientSize().y / 2;
    f.preview()->ProcessWindowEvent(hover);
    const std::string png = tmp / "p.png", svg = tmp / "p.svg";
    ASSERT_TRUE(f.exportPreview(wxString::FromUTF8(png), false));
    // The first eight bytes of a PNG are its fixed signature, enough to tell that the file is a
    // picture in that format.
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    ASSERT_TRUE(f.exportPreview(wxString::FromUTF8(svg), true));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0).utf8_string(), "Wrote " + svg); // where to find it
    const std::string drawing = slurp(svg);
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    EXPECT_NE(drawing.find("stroke:#00FFFF"), std::string::npos); // channel A's line
    EXPECT_NE(drawing.find("The whole program: 0:00:02"), std::string::npos);
    EXPECT_EQ(drawing.find("line 2"), std::string::npos) << "no hover readout";
    // No partial file may be left beside the finished picture.
    EXPECT_FALSE(std::filesystem::exists(png + ".part"));

    dialogs.queue(wxID_OK);
    // The folder does not exist, so the file cannot be created. The export then returns false and
    // gives the system's reason in a message, whose answer was queued before.
    EXPECT_FALSE(f.exportPreview("/nonexistent/p.png", false));
    EXPECT_EQ(dialogs.shown,
              std::vector<std::string>{"Export the preview: Could not write /nonexistent/p.png:\nNo such file or directory"});
}

} // namespace
