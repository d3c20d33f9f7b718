// What a rest for a sleep keeps and how the engine and the sleep's thread meet.

#include "engine/SleepRest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Commands = std::vector<std::vector<u8>>;

TEST(GeneratorSettingsTest, KeepTheLastCommandOfEachSettingInAFixedOrder)
{
    GeneratorSettings s;
    const std::vector<std::vector<u8>> sent = {
        {'O', 0x10},           {'N', 0, 0x29, 0xF1}, {'w', 1},
        {'N', 0, 0x53, 0xE3},  {'c', 0x80},
        {0, 0, 0, 't'},        // the Reset sequence: no setting
        {'x'},                 // the identity query: no setting
        {'c', 0, 'n', 0, 0, 0, 'O', 0}, // more than one command's length: the rest, kept by nobody
    };
    for (const auto &b : sent)
        s.sent(b.data(), b.size());
    EXPECT_EQ(s.commands(), (Commands{{'w', 1}, {'N', 0, 0x53, 0xE3}, {'c', 0x80}, {'O', 0x10}}));
    EXPECT_EQ(GeneratorSettings().commands(), Commands{});
}

TEST(SleepHandshakeTest, EndsTheWaitWhenTheEngineHasRested)
{
    SleepHandshake h;
    bool asked = false;
    std::thread engine;
    const auto t0 = std::chrono::steady_clock::now();
    h.waitForRest(10000, [&] {
        asked = true;
        engine = std::thread([&] { h.rested(true); });
    });
    engine.join();
    EXPECT_TRUE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(SleepHandshakeTest, EndsTheWaitWhenTheRunIsOverOrTheTimeHasPassed)
{
    SleepHandshake h;
    const auto t0 = std::chrono::steady_clock::now();
    h.waitForRest(20, [] {}); // nobody answers
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    h.rested(true);
    h.runOver();
    const auto t1 = std::chrono::steady_clock::now();
    h.waitForRest(10000, [] {}); // the answer of an earlier call does not count, but the run is over
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
}

} // namespace
