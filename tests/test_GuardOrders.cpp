// What a run tells its guardian, through the pipe between them.

#include "EngineFixture.h"

#include "platform/Guardian.h"

#include <gtest/gtest.h>

namespace {

TEST(GuardOrders, ComeThroughWhole)
{
    platform::GuardOrders o;
    o.resting = hex(restHex);
    o.port = "/dev/ttyUSB0";
    o.exclusive = true;
    // Eight different bytes, so a value cut to 32 bits or put together in the wrong order would
    // not compare equal.
    o.parent = 0x1122334455667788ULL;
    const std::string m = platform::encodeOrders(o);
    // The byte after the message is not counted, so a reader can tell where the orders end and
    // what follows begins.
    EXPECT_EQ(platform::ordersLength(m + "R"), m.size());
    platform::GuardOrders back;
    ASSERT_TRUE(platform::decodeOrders(m, back));
    EXPECT_EQ(back.resting, o.resting);
    EXPECT_EQ(back.port, o.port);
    EXPECT_TRUE(back.exclusive);
    EXPECT_EQ(back.parent, o.parent);
}

TEST(GuardOrders, AnythingButOneWholeMessageIsRefused)
{
    platform::GuardOrders o;
    o.resting = hex(restHex);
    o.port = "COM3";
    const std::string m = platform::encodeOrders(o);
    std::string badFlags = m;
    // The flags byte comes right after the three-character tag, and a value of 7 is refused.
    badFlags[3] = 7;
    for (const std::string &bad : {m.substr(0, m.size() - 1), m + "x", "XG1" + m.substr(3), badFlags, std::string()}) {
        platform::GuardOrders got;
        EXPECT_FALSE(platform::decodeOrders(bad, got)) << bad.size();
    }
    // Every incomplete beginning, the empty one included, has length 0, which means that more has
    // yet to come.
    for (std::size_t cut = 0; cut < m.size(); ++cut)
        EXPECT_EQ(platform::ordersLength(m.substr(0, cut)), 0u) << cut;
}

} // namespace
