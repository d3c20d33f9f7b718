// The line's time as the engine counts it, on given byte counts and times.

#include "engine/LineTime.h"
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t byteNs = platform::serial::byteNs;

struct Count {
    std::uint64_t linkBytes; // the link's count so far
    std::int64_t fromUs;
    std::int64_t freeUs; // what freeAt gives
};

struct FreeCase {
    const char *name;
    std::vector<Count> counts;
};

void PrintTo(const FreeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineFree : public ::testing::TestWithParam<FreeCase> {};

TEST_P(LineFree, FollowsTheBytesTheLinkTook)
{
    LineTime t;
    t.startCounting(100); // what went before has left
    for (const Count &c : GetParam().counts)
        EXPECT_EQ(t.freeAt(c.linkBytes, c.fromUs), c.freeUs) << c.linkBytes << " at " << c.fromUs;
}

INSTANTIATE_TEST_SUITE_P(Table, LineFree, ::testing::Values(
    FreeCase{"NothingYet", {{100, 5000, -1}}},
    // 4 bytes from 1 ms: 2083.3 us later, rounded up to a whole us.
    FreeCase{"FromAnIdleLine", {{104, 1000, 1000 + (4 * byteNs + 999) / 1000}}},
    // Bytes taken while the line is busy go out after the ones before.
    FreeCase{"BehindTheOnesBefore", {{104, 1000, 3084}, {108, 2000, 1000 + (8 * byteNs + 999) / 1000}}},
    // Once the line is free, new bytes start when they are taken.
    FreeCase{"AfterItWasFree", {{104, 1000, 3084}, {106, 10000, 10000 + (2 * byteNs + 999) / 1000}}},
    // No new byte: the same answer, whatever the time asked.
    FreeCase{"NoNewByte", {{104, 1000, 3084}, {104, 50000, 3084}}}));

TEST(SlowLines, NoteEachLineWhoseStepsOutlastTheirDwellOnce)
{
    LineTime t;
    t.sent(29); // the starting state
    t.setStartingState(true);
    EXPECT_EQ(t.step(1, 0), 29 * byteNs / 1000);
    t.setStartingState(false);
    t.programStarts();
    t.sent(4);
    EXPECT_EQ(t.step(10, 2), 4 * byteNs / 1000); // 2.1 ms in a 10 ms step: not slow
    for (int i = 0; i < 3; ++i) {
        t.sent(4);
        EXPECT_EQ(t.step(1, 3), 4 * byteNs / 1000);
    }
    ASSERT_EQ(t.slowLines().size(), 1u);
    const SlowLine &s = t.slowLines()[0];
    EXPECT_EQ(s.line, 3u);
    EXPECT_EQ(s.bytes, 4u);
    EXPECT_EQ(s.dwellMs, 1);
    EXPECT_EQ(s.steps, 3u);
    EXPECT_EQ(s.extraUs, 3 * (4 * byteNs / 1000 - 1000));
    EXPECT_EQ(slowLineText(s), "line 3: each step sends 4 bytes (2.1 ms at 19200 baud) but dwells 1 ms; the run will "
                               "take 3.2 ms longer than its dwells");
}

TEST(SlowLines, StopAtAThousandLines)
{
    LineTime t;
    for (unsigned int line = 1; line <= 1200; ++line) {
        t.sent(4);
        t.step(1, line);
    }
    EXPECT_EQ(t.slowLines().size(), 1000u);
    EXPECT_EQ(t.slowLines().back().line, 1000u);
}

TEST(LateSteps, AreThoseWhoseOwnCommandsOutlastedThem)
{
    LineTime t;
    t.ended(10, 2083); // within its dwell
    t.setStartingState(true);
    t.ended(1, 15000); // the starting state, late by design
    t.setStartingState(false);
    t.ended(1, 2083);
    t.ended(2, 4166);
    EXPECT_EQ(t.lateSteps(), 2u);
    EXPECT_EQ(t.lateUs(), 1083 + 2166);
}

} // namespace
