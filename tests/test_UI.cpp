/*
 * Compares the exact texts, editor selections and page changes that UI sends to its run window,
 * with a recorder standing in for the window. The recorder must be attached with setRunDlg before
 * anything is shown. Tests then read back the latest text of one label, or the whole list of
 * events in order. Two tables cover the time line and the conversion of engine positions into
 * editor lines and columns.
 */
#include "engine/UI.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RunDisplay : public ::testing::Test {
protected:
    void SetUp() override { ui.setRunDlg(&rec); }
    // Declared before ui, which is given its address, so that it is destroyed after it.
    Recorder rec;
    UI ui;
};

TEST_F(RunDisplay, SetRunDlgChangesNoLabel)
{
    EXPECT_TRUE(rec.all().empty());
    EXPECT_EQ(std::string(ui.freqField), "Chan A frequency:                                        ");
    EXPECT_EQ(std::string(ui.timeField), "Time       total:              remaining:                ");
}

TEST_F(RunDisplay, ValuesAreCutToTheirFields)
{
    // Frequency and status values keep 33 characters and wave names 9, so "triangular" loses its
    // last letter.
    const std::string forty(40, '9');
    ui.showFreq(0, forty.c_str(), nullptr);
    EXPECT_EQ(rec.label(DisplayTarget::ChAFreq), "Chan A frequency: " + forty.substr(0, 33));
    ui.showAWave("triangular");
    EXPECT_EQ(rec.label(DisplayTarget::ChAWave), "Chan A wave     : triangula");
    ui.showStatus(std::string(50, 's').c_str());
    EXPECT_EQ(rec.label(DisplayTarget::Status), "Status          : " + std::string(33, 's'));
    ui.showDuty(1, "12.5");
    EXPECT_EQ(rec.label(DisplayTarget::ChBDuty), "Chan B duty     : 12.5");
}

TEST_F(RunDisplay, ChannelsShareALineButNotALabel)
{
    ui.showFreq(0, "1000.00 HZ", nullptr);
    ui.showFreq(1, "20.00 HZ", nullptr);
    EXPECT_EQ(rec.label(DisplayTarget::ChAFreq), "Chan A frequency: 1000.00 HZ");
    EXPECT_EQ(rec.label(DisplayTarget::ChBFreq), "Chan B frequency: 20.00 HZ");
}

TEST_F(RunDisplay, FastChangingIsWrittenOnceBetweenFrequencies)
{
    ui.showFreq(0, "1000.00 HZ", nullptr);
    rec.forget();
    // The second call adds nothing, as the label already says so.
    ui.showFastFreq(0);
    ui.showFastFreq(0);
    EXPECT_EQ(rec.all(), std::vector<std::string>{"Chan A frequency: fast changing"});
    ui.showFastFreq(1); // channel B never showed a frequency
    EXPECT_EQ(rec.all().size(), 1u);

    // Clearing writes a blank to both frequency labels; after that the notice for channel B is
    // written too.
    ui.clear();
    rec.forget();
    ui.showFastFreq(1);
    EXPECT_EQ(rec.all(), std::vector<std::string>{"Chan B frequency: fast changing"});
}

struct TimeCase {
    const char *total;
    const char *remain;
    const char *label;
};

void PrintTo(const TimeCase &c, std::ostream *os)
{
    *os << c.total << " / " << c.remain;
}

class TimeLine : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeLine, TotalIsExactlyTwelveCharacters)
{
    Recorder rec;
    UI ui;
    ui.setRunDlg(&rec);
    ui.showTime(GetParam().total, GetParam().remain);
    EXPECT_EQ(rec.label(DisplayTarget::TimeDisplay), GetParam().label);
}

// The total is padded or cut to 12 characters, which keeps "remaining:" in one column. The
// remaining time is cut to 12 as well, but not padded.
INSTANTIATE_TEST_SUITE_P(Table, TimeLine, ::testing::Values(
    TimeCase{"1h2m3s", "0h0m5s", "Time       total: 1h2m3s       remaining: 0h0m5s"},
    TimeCase{"123456789012345", "0h0m5s", "Time       total: 123456789012 remaining: 0h0m5s"},
    TimeCase{"1h", "1234567890123456", "Time       total: 1h           remaining: 123456789012"},
    TimeCase{" ", " ", "Time       total:              remaining:  "}));

TEST_F(RunDisplay, ErrorsBringTheirPageForwardAndBlankingDoesNot)
{
    ui.syntaxError("ERROR: foo\nnear line 3:\n   foo");
    // A null text blanks the error area with a single space and leaves the page alone.
    ui.syntaxError(nullptr);
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"ERROR: foo\nnear line 3:\n   foo", "page 1", " "}));

    const std::string longError(400, 'e');
    ui.syntaxError(longError.c_str());
    EXPECT_EQ(rec.label(DisplayTarget::ErrorArea), longError.substr(0, 254));
}

TEST_F(RunDisplay, HighlightTouchesTheEditorOnlyWhenSomethingChanges)
{
    // An empty selection while nothing is highlighted sends nothing; after 3-9, the first 9-9
    // takes the highlight away and the second is silent.
    ui.highLite(5, 5);
    EXPECT_TRUE(rec.all().empty());
    ui.highLite(3, 9);
    ui.highLite(9, 9);
    ui.highLite(9, 9);
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"select 3-9", "select 9-9"}));
}

TEST_F(RunDisplay, OtherChannelsChangeNothing)
{
    ui.showDuty(2, "50.0");
    ui.showFreq(-1, "1.00 HZ", nullptr);
    ui.showFastFreq(2);
    EXPECT_TRUE(rec.all().empty());
}

TEST_F(RunDisplay, ClearBlanksEveryValueButStatus)
{
    ui.showStatus("running");
    ui.highLite(1, 4);
    rec.forget();
    ui.clear();
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"Chan A frequency:  ", "Chan B frequency:  ", "Chan A wave     :  ",
                                                   "Chan A duty     :  ", "Chan B duty     :  ",
                                                   "Time       total:              remaining:  ", " "}));
    EXPECT_FALSE(ui.highlited);
    // forget() drops the list of events but keeps the latest label texts, so this still sees the
    // status set before it.
    EXPECT_EQ(rec.label(DisplayTarget::Status), "Status          : running");
}

TEST_F(RunDisplay, DoneRunHandsTheEditorBack)
{
    ui.doneRun();
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"select 0-0", "editable"}));
}

} // namespace

namespace {

struct PositionCase {
    const char *name;
    std::string text;
    // A byte offset in a text where each line break counts as two.
    long enginePos;
    long line, column;
};

void PrintTo(const PositionCase &c, std::ostream *os)
{
    *os << c.name;
}

class EditorPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(EditorPosition, TurnsBytesAndDoubleBreaksIntoLineAndCharacter)
{
    // Starting values that no case expects, so an output left unset fails.
    long line = -1, column = -1;
    EXPECT_EQ(editorPosition(GetParam().text, GetParam().enginePos, &line, &column), GetParam().column);
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(column, GetParam().column);
}

// With "1000\n2000" the second line starts at 4 + 2 = 6, and 5, inside the break, falls back to
// the end of the first line. A carriage return is a character of its line, which moves that start
// to 7. In the UTF-8 text the first line has 7 bytes, so the second starts at 9; three bytes on
// are two characters, column 2.
INSTANTIATE_TEST_SUITE_P(Table, EditorPosition, ::testing::Values(
    PositionCase{"Start", "1000\n2000", 0, 0, 0},
    PositionCase{"EndOfFirstLine", "1000\n2000", 4, 0, 4},
    PositionCase{"InsideTheDoubleBreak", "1000\n2000", 5, 0, 4},
    PositionCase{"SecondLine", "1000\n2000", 6, 1, 0},
    PositionCase{"PastTheLastLine", "1000\n2000", 6 + 500, 1, 4},
    PositionCase{"CrLfKeepsItsReturn", "1000\r\n2000", 5, 0, 5},
    PositionCase{"CrLfSecondLine", "1000\r\n2000", 7, 1, 0},
    PositionCase{"Utf8CountsCharacters", "\xC3\xA9 1000\n\xC3\xBC 2000", 9 + 3, 1, 2},
    PositionCase{"Utf8FirstLineEnd", "\xC3\xA9 1000\n\xC3\xBC 2000", 7, 0, 6},
    PositionCase{"EmptyText", "", 0, 0, 0},
    PositionCase{"NegativeIsTheStart", "1000", -3, 0, 0}));

} // namespace
