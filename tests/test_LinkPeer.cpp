// The generator inside the process: the built-in one that the port
// "emulator" reaches, and the emulator answering in-process under a port
// name of its own (as it always does where there is no pseudo-terminal).

#include "emulator/BuiltInGenerator.h"
#include "engine/FGen.h"
#include "engine/UI.h"
#include "EngineFixture.h"
#include "link/DevIO.h"
#include "link/SerialLine.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Checks the generator's far end inside the process at three levels: DevIO identifying it and
// writing to it, an FGen run playing a program through it, and the bare LinkPeer calls. Apart from
// the built-in generator, which is reached by the fixed name "emulator", a test starts an emulator
// and opens the path that it reports. The emulator object therefore has to live as long as replies
// are expected, and destroying it or calling vanish() stands for pulling the plug. This helper
// switches a set of options to the in-process kind and leaves the others as given.
GenSimOptions inProcess(GenSimOptions o = {})
{
    o.inProcess = true;
    return o;
}

TEST(BuiltInGenerator, AnswersAsATarnixAndTakesEveryCommand)
{
    // Both tests on the built-in generator install it themselves, so either can run alone; when
    // they share a process, the second install must do no harm.
    BuiltInGenerator::install();
    DevIO dio;
    dio.setPort("emulator");
    ASSERT_TRUE(dio.readID());
    EXPECT_EQ(dio.error, 0u);
    EXPECT_TRUE(dio.open);
    EXPECT_EQ(dio.device, 2);
    EXPECT_STREQ(dio.devName, "Tarnix");
    const u8 step[] = {'N', 0x00, 0x29, 0xF1};
    // writeDevice gives 0 for success, not a count of bytes. readDevice gives the count: 0 means
    // the time ran out, and a negative number means failure.
    EXPECT_EQ(dio.writeDevice(step, sizeof step), 0);
    EXPECT_FALSE(dio.lost());
    // Nothing is left to read after the identity reply: a read times out.
    u8 rest[4];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dio.readDevice(rest, sizeof rest, 30), 0);
    // Without a lower bound on the time, a read that gave up at once would pass too. There is no
    // upper bound, as a busy machine may overrun the 30 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    dio.close();
    EXPECT_FALSE(dio.open);
    ASSERT_TRUE(dio.readID()) << "it opens again after a close";
}

TEST(BuiltInGenerator, PlaysAWholeProgram)
{
    BuiltInGenerator::install();
    DevIO dio;
    dio.setPort("emulator");
    Recorder rec;
    UI ui;
    ui.setRunDlg(&rec);
    // The engine gets pointers to dio and ui, and ui one to rec, so these three are declared first
    // and outlive it.
    FGen engine(&dio, "dwell 0.02\n100 200\n", &ui);
    engine.start();
    // The outcome, the label and dio.open are looked at after the run has ended, when it can no
    // longer change them.
    engine.join();
    EXPECT_TRUE(engine.outcome().testPassed);
    EXPECT_EQ(engine.outcome().linkError, 0);
    EXPECT_NE(rec.label(DisplayTarget::Status).find("stopped"), std::string::npos);
    EXPECT_FALSE(dio.open) << "the run closes the link at its end";
}

struct ReplyCase {
    const char *name;
    GenSimOptions::Reply reply;
    int slowMs;
    bool found;
};

class InProcessReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(InProcessReplies, TheIdentityQueryTakesOnlyAGoodReplyInTime)
{
    GenSimOptions o;
    o.reply = GetParam().reply;
    o.slowMs = GetParam().slowMs;
    auto sim = startEmulator(inProcess(o));
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    EXPECT_EQ(dio.readID(), GetParam().found);
    // A bad reply has to leave the link closed, not merely unidentified, so open follows the same
    // flag as the result.
    EXPECT_EQ(dio.open, GetParam().found);
    // Reset and Identify reached the emulator as sent.
    EXPECT_EQ(hexText(sim->received()), resetHex + " 78");
}

// The two late rows bracket the time limit: a reply held back by 40 ms still counts, one held back
// by 250 ms does not.
INSTANTIATE_TEST_SUITE_P(Cases, InProcessReplies,
                         ::testing::Values(ReplyCase{"normal", GenSimOptions::Reply::normal, 0, true},
                                           ReplyCase{"slowButInTime", GenSimOptions::Reply::normal, 40, true},
                                           ReplyCase{"tooSlow", GenSimOptions::Reply::normal, 250, false},
                                           ReplyCase{"silent", GenSimOptions::Reply::silent, 0, false},
                                           ReplyCase{"short", GenSimOptions::Reply::shortReply, 0, false},
                                           ReplyCase{"badPrefix", GenSimOptions::Reply::badPrefix, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InProcessEmulator, AVanishedEmulatorFailsTheWriteAndIsLost)
{
    auto sim = startEmulator(inProcess());
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    ASSERT_TRUE(dio.readID());
    sim->vanish();
    // Asked before any write or read, so the loss must show without traffic.
    EXPECT_TRUE(dio.lost());
    const u8 b[] = {'w', 1};
    EXPECT_NE(dio.writeDevice(b, sizeof b), 0);
    u8 r[1];
    EXPECT_LT(dio.readDevice(r, 1, 10), 0);
    dio.close();
    dio.readID();
    EXPECT_FALSE(dio.open) << "its name reaches nothing any more";
}

TEST(InProcessEmulator, ControlBytesPassUnchangedBothWays)
{
    auto sim = startEmulator(inProcess());
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    dio.openPort(19200);
    ASSERT_TRUE(dio.open);
    // Bytes that a terminal layer may act on: 0x11 and 0x13 are XON and XOFF, 0x0D and 0x0A may be
    // translated into one another, and 0x00 ends a C string.
    const std::vector<u8> ctl = {0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF};
    ASSERT_TRUE(sim->sendRaw(ctl));
    u8 got[6] = {};
    EXPECT_EQ(dio.readDevice(got, 6, 100), 6);
    EXPECT_EQ(std::vector<u8>(got, got + 6), ctl);
}

// ---- The far end behind one interface ----

// The link's two far ends keep the same promises: a serial port (here a
// pseudo-terminal, where the system has them) and the emulator in the process.
class EitherEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        GenSimOptions o;
        o.inProcess = GetParam();
        sim = startEmulator(o);
        ASSERT_NE(sim, nullptr);
        end = linkPeers::open(sim->path());
        if (!end) { // a serial port: the emulator is on a pseudo-terminal
            const platform::Status opened = platform::serial::open(sim->path().c_str(), handle);
            ASSERT_TRUE(opened) << opened.text();
            end = std::make_unique<SerialLine>(handle);
        }
    }
    void TearDown() override
    {
        // The SerialLine was built on the handle, so it goes before the handle is closed. An
        // in-process end leaves the handle at invalidHandle, and there is nothing to close.
        end.reset();
        if (handle != platform::serial::invalidHandle)
            platform::serial::close(handle, false);
    }
    platform::Status identify() { return end->write(query, sizeof query, 1000); }
    // How many bytes came within `ms`; -1 when the read failed.
    long read(u8 *buf, std::size_t len, int ms)
    {
        std::size_t got = 0;
        // Running out of time is no failure: the status stays good and got tells how many bytes
        // came, possibly 0.
        const platform::Status s = end->readFor(buf, len, ms, got);
        return s ? static_cast<long>(got) : -1;
    }

    static constexpr u8 query[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 'x'};
    std::unique_ptr<GenSim> sim;
    platform::serial::Handle handle = platform::serial::invalidHandle;
    std::unique_ptr<LinkPeer> end;
};

TEST_P(EitherEnd, AnswersAQueryAndDropsAReplyNotRead)
{
    ASSERT_TRUE(identify());
    u8 reply[16] = {};
    ASSERT_EQ(read(reply, 11, 2000), 11);
    EXPECT_EQ(std::string(reply, reply + 6), "PFG 00");
    EXPECT_EQ(end->outputQueued(), 0u); // the far end has taken the query
    ASSERT_TRUE(identify());
    // A query is two commands, reset and identify, so the fourth command shows that the second
    // query has arrived whole.
    ASSERT_TRUE(sim->waitForCommands(4, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reply's way back
    // Purging before the reply has come back would drop nothing, and the read below would then
    // find 11 bytes instead of 0.
    end->purgeInput();
    EXPECT_EQ(read(reply, 11, 50), 0);
    EXPECT_FALSE(end->lost());
}

TEST_P(EitherEnd, IsLostOnceTheGeneratorHasGoneAndTakesNoMore)
{
    const u8 step[] = {'N', 0x00, 0x29, 0xF1};
    ASSERT_TRUE(end->write(step, sizeof step, 1000));
    sim.reset();
    bool lost = false;
    // A pseudo-terminal may report the hang-up a little late, so the loss gets about a second to
    // show: 200 rounds of 5 ms.
    for (int i = 0; i < 200 && !lost; ++i) {
        lost = end->lost();
        if (!lost)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(lost);
    // Both fail in the system's code and words, as an unplugged adapter does.
    const platform::Status wrote = end->write(step, sizeof step, 100);
    EXPECT_FALSE(wrote);
    EXPECT_NE(wrote.code(), 0);
    EXPECT_FALSE(wrote.text().empty());
    u8 reply[4];
    // Starts at a count that no read into 4 bytes can give, so the 0 expected below shows that a
    // failed read sets it.
    std::size_t got = 99;
    const platform::Status read = end->readFor(reply, sizeof reply, 50, got);
    EXPECT_FALSE(read);
    EXPECT_NE(read.code(), 0);
    EXPECT_FALSE(read.text().empty());
    EXPECT_EQ(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, EitherEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "InProcess" : "SerialPort"; });

} // namespace
