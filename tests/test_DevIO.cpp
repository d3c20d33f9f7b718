/*
 * Drives a DevIO against an emulated generator and checks opening, locking, time-outs, error
 * codes, identification and the pace of bytes. The Link fixture starts an emulator and gives its
 * path to the link but opens nothing; readID or openPort must come first, since transfers on a
 * closed link do nothing. What the link sent is judged by the emulator's log, and what it
 * understood by the link's public fields. Tables of parameters cover bad port names, identity
 * replies and the two kinds of emulator.
 */
#include "Emulator.h"
#include "link/DevIO.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <thread>

namespace {

// Eleven bytes in all, which is the count that receivedAtLeast is asked for after a reset.
const std::vector<u8> resetBytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x74};

// The first list is taken by value, so appending to it leaves constants such as resetBytes
// unchanged.
std::vector<u8> concat(std::vector<u8> a, const std::vector<u8> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Waits until the emulator has received `n` bytes.
std::vector<u8> receivedAtLeast(const GenSim &sim, std::size_t n)
{
    // Gives up after 200 waits of 5 ms, about a second, and returns whatever has come, so a lost
    // byte shows as a failed comparison and not as a hang.
    for (int i = 0; i < 200 && sim.received().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sim.received();
}

GenSimOptions replying(GenSimOptions::Reply r)
{
    GenSimOptions o;
    o.reply = r;
    return o;
}

// The state a failed query leaves behind. X and x are 2 here but 1 in a link that has never been
// asked, so this also proves that the failure was recorded.
void expectNoDevice(const DevIO &dio)
{
    EXPECT_FALSE(dio.open);
    EXPECT_EQ(dio.X, 2);
    EXPECT_EQ(dio.x, 2);
    EXPECT_EQ(dio.device, 4);
    EXPECT_STREQ(dio.devName, "no device");
}

class Link : public ::testing::Test {
protected:
    void SetUp() override { startWith({}); }

    // May be called again in a test body to exchange the plain emulator from SetUp for one with
    // other options. The port has to be set again because the new emulator has its own path.
    void startWith(GenSimOptions opt)
    {
        sim = startEmulator(std::move(opt));
        ASSERT_NE(sim, nullptr);
        dio.setPort(sim->path().c_str());
    }

    // Declared before dio, so the link is destroyed first, while its emulator still exists.
    std::unique_ptr<GenSim> sim;
    DevIO dio;
};

TEST_F(Link, ConstructedClosedWithNoDevice)
{
    // The fixture's own link already has a port name, so the empty port can only be seen on a new
    // one.
    DevIO fresh;
    EXPECT_FALSE(fresh.open);
    EXPECT_EQ(fresh.error, 0u);
    EXPECT_EQ(fresh.X, 1);
    EXPECT_EQ(fresh.x, 1);
    EXPECT_EQ(fresh.version, 0);
    EXPECT_EQ(fresh.device, 4);
    EXPECT_STREQ(fresh.devName, "no device");
    EXPECT_STREQ(fresh.port, "");
}

TEST_F(Link, ReadIdSendsResetThenIdentifyAndLeavesThePortOpen)
{
    ASSERT_TRUE(dio.readID());
    EXPECT_TRUE(dio.open);
    EXPECT_EQ(dio.error, 0u);
    // No wait is needed: readID succeeded, so the emulator has answered the 0x78 that ends the
    // query.
    EXPECT_EQ(sim->received(), concat(resetBytes, {0x78}));
}

TEST_F(Link, ResetIsTenZerosAndT)
{
    ASSERT_TRUE(dio.readID());
    // Drops the twelve bytes of the query, so that the log holds nothing but the reset that
    // follows.
    sim->clearLog();
    EXPECT_TRUE(dio.reset());
    EXPECT_EQ(receivedAtLeast(*sim, 11), resetBytes);
    // The emulator takes the zeros and the final letter as one command, not as eleven.
    ASSERT_TRUE(sim->waitForCommands(1, 1000));
    EXPECT_EQ(sim->commands()[0].bytes, resetBytes);
}

TEST_F(Link, ResetOnAClosedLinkSendsNothing)
{
    // With no open port both calls report success, so the return values alone cannot show that
    // nothing went out; the log compared at the end does.
    EXPECT_TRUE(dio.reset());
    const u8 byte = 0x55;
    EXPECT_EQ(dio.writeDevice(&byte, 1), 0);
    // The first bytes the generator sees are those of the next query.
    ASSERT_TRUE(dio.readID());
    EXPECT_EQ(sim->received(), concat(resetBytes, {0x78}));
}

TEST_F(Link, TheSamePortOpensAgainAfterClose)
{
    ASSERT_TRUE(dio.readID());
    dio.close();
    dio.close();
    EXPECT_FALSE(dio.open);
    EXPECT_TRUE(dio.readID());
    EXPECT_TRUE(dio.readID()); // closes and reopens an open port
}

TEST_F(Link, AnotherOpenerIsRefusedWhileTheLinkHoldsThePort)
{
    ASSERT_TRUE(dio.readID());
    DevIO other;
    other.setPort(sim->path().c_str());
    EXPECT_FALSE(other.readID());
    EXPECT_EQ(other.error, static_cast<std::uint32_t>(EBUSY));
    // The refused opener must not have disturbed the holder: this query closes the port and opens
    // it again.
    EXPECT_TRUE(dio.readID());
}

TEST_F(Link, APortHeldByAnotherIsRefusedButAFlagLeftByTheDeadIsNot)
{
    // Another program holds the port, with its lock and the exclusive flag
    // (root's own open passes that flag).
    const int other = ::open(sim->path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    // LOCK_NB makes a lock that is already taken fail at once instead of blocking the test.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(dio.readID());
    EXPECT_EQ(dio.error, static_cast<std::uint32_t>(EBUSY));
    int held = 0;
    // No kernel answers this ioctl with ENOSYS; qemu-user does, which lacks it.
    if (ioctl(other, TIOCGEXCL, &held) != 0 && errno == ENOSYS)
        GTEST_SKIP() << "TIOCGEXCL is not carried by this emulator";
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &held), 0);
    // Read after the refused attempt, so it shows that dio did not clear the other holder's flag
    // on its way out.
    EXPECT_EQ(held, 1) << "the other holder lost its exclusive use";
    // It dies with the flag set: the lock goes with it, the flag stays on
    // the terminal that the emulator keeps. The port is not refused for it.
    ::close(other);
    const int probe = ::open(sim->path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &held), 0);
    ASSERT_EQ(held, 1);
    ::close(probe);
    // The flag is 1 now just as it was at the refusal above; the lock alone has gone. The lock
    // must therefore decide whether a port is busy.
    EXPECT_TRUE(dio.readID()) << platform::serial::errorText(dio.error);
    dio.close();
}

TEST_F(Link, ControlBytesPassUnchangedBothWays)
{
    ASSERT_TRUE(dio.readID());
    sim->clearLog();
    // A terminal in its usual mode would act on these: 0x11 and 0x13 start and stop the flow, and
    // 0x0D and 0x0A may be turned into one another. Any such handling would change or shorten the
    // list.
    const std::vector<u8> ctl = {0x00, 0x11, 0x13, 0x0D, 0x0A, 0x11, 0x13};
    EXPECT_EQ(dio.writeDevice(ctl.data(), static_cast<int>(ctl.size())), 0);
    EXPECT_EQ(receivedAtLeast(*sim, ctl.size()), ctl);

    ASSERT_TRUE(sim->sendRaw(ctl));
    u8 in[16] = {};
    ASSERT_EQ(dio.readDevice(in, static_cast<int>(ctl.size()), 1000), static_cast<int>(ctl.size()));
    EXPECT_EQ(std::vector<u8>(in, in + ctl.size()), ctl);
}

TEST_F(Link, ReadReturnsWhatCameWhenTheTimeRunsOut)
{
    ASSERT_TRUE(dio.readID());
    ASSERT_TRUE(sim->sendRaw({1, 2, 3, 4, 5}));
    u8 in[11] = {};
    int got = -1;
    // Five bytes are there but eleven are asked for, so the call waits out its 100 ms and then
    // returns 5. The lower bound of 95 allows for coarse timing, the upper one for a busy machine.
    const long long ms = millisToRun([&] { got = dio.readDevice(in, 11, 100); });
    EXPECT_EQ(got, 5);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);

    // The first read took all five bytes; silence gives 0, not a negative error.
    const long long idle = millisToRun([&] { got = dio.readDevice(in, 11, 100); });
    EXPECT_EQ(got, 0);
    EXPECT_GE(idle, 95);
    EXPECT_LT(idle, 1000);
}

TEST_F(Link, TransfersOnAClosedLinkDoNothing)
{
    u8 in[4] = {};
    const u8 out[2] = {'w', 1};
    EXPECT_EQ(dio.writeDevice(out, 2), 0);
    EXPECT_EQ(dio.readDevice(in, 4, 50), 0);
}

TEST_F(Link, TheBaudRateArgumentIsIgnored)
{
    // Asks for 9600 on purpose; the terminal settings read back below must still say 19200.
    dio.openPort(9600);
    ASSERT_TRUE(dio.open);
    termios tio{};
    ASSERT_EQ(tcgetattr(dio.hCom, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B19200));
    // Eight data bits, no parity, one stop bit and no flow control, then no translation, line
    // editing, echo or signal characters. Control bytes pass unchanged only with these off.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

class LinkNoReply : public Link, public ::testing::WithParamInterface<GenSimOptions::Reply> {};

// Silence, and ten bytes followed by silence: both end after the 100 ms read.
TEST_P(LinkNoReply, TimesOutAfterAbout100ms)
{
    startWith(replying(GetParam()));
    // Starts as true, so the false expected below can only come from readID.
    bool ok = true;
    const long long ms = millisToRun([&] { ok = dio.readID(); });
    EXPECT_FALSE(ok);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);
    expectNoDevice(dio);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkNoReply,
                         ::testing::Values(GenSimOptions::Reply::silent, GenSimOptions::Reply::shortReply));

TEST_F(Link, AnAnswerAfterTheTimeOutIsNotTakenForTheNextReply)
{
    GenSimOptions slow;
    // The reply comes 150 ms after the query, past the 100 ms that readID waits. The first query
    // fails at about 100 ms, and the sleep of 200 ms lets the old reply arrive before the second
    // begins. Had that reply been kept, the second query would succeed.
    slow.slowMs = 150;
    startWith(slow);
    EXPECT_FALSE(dio.readID());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the late reply arrives
    // Still slow: the next query must not read the old reply as its own.
    EXPECT_FALSE(dio.readID());
    expectNoDevice(dio);
}

TEST_F(Link, ADeviceThatVanishesFailsWithoutHanging)
{
    // The port by a name of the test's own, which goes with the device as a
    // USB adapter's node does: the pseudo-terminal's number may be another
    // test's emulator a moment after it has gone.
    TempDir tmp;
    const std::string name = (tmp.path() / "ttyVanishing").string();
    std::filesystem::create_symlink(sim->path(), name);
    dio.setPort(name.c_str());
    ASSERT_TRUE(dio.readID());
    // The device goes first and its name after it, so the later readID finds neither an open line
    // nor a path to open.
    sim->vanish();
    std::filesystem::remove(name);
    const u8 freq[4] = {'N', 0, 0x29, 0xF1};
    int rc = 0;
    const long long ms = millisToRun([&] {
        rc = dio.writeDevice(freq, 4);
        u8 in[11];
        EXPECT_EQ(dio.readDevice(in, 11, 100), -EIO); // hung up, and nothing came
    });
    // The write must report the hang-up too; which error it gives is left open.
    EXPECT_NE(rc, 0);
    EXPECT_LT(ms, 1500);
    EXPECT_FALSE(dio.readID());
    expectNoDevice(dio);
    EXPECT_NE(dio.error, 0u);
}

TEST_F(Link, ASuccessfulOpenClearsTheLastError)
{
    dio.setPort("/dev/zelt-no-such-port");
    EXPECT_FALSE(dio.readID());
    // Sets a real error first, so that the 0 after the good open is seen to be a reset and not the
    // starting value.
    EXPECT_EQ(dio.error, static_cast<std::uint32_t>(ENOENT));
    dio.setPort(sim->path().c_str());
    EXPECT_TRUE(dio.readID());
    EXPECT_EQ(dio.error, 0u);
}

TEST(LinkPortName, EmptyNameLeavesTheErrorAsItWas)
{
    DevIO dio;
    // A mark that no call here would produce. With no port name, readID and openPort both give up
    // before they touch the error, and a null name counts as an empty one.
    dio.error = 1234;
    dio.setPort("");
    EXPECT_FALSE(dio.readID());
    EXPECT_EQ(dio.error, 1234u);
    EXPECT_FALSE(dio.open);
    dio.setPort(nullptr);
    dio.openPort(19200);
    EXPECT_EQ(dio.error, 1234u);
}

// One name that cannot be opened as a port, with the errno value expected in dio.error.
struct BadPortCase {
    const char *what;
    std::string name;
    int error;
};

void PrintTo(const BadPortCase &c, std::ostream *os)
{
    *os << c.what;
}


class LinkBadPort : public ::testing::TestWithParam<BadPortCase> {};

TEST_P(LinkBadPort, IsRefusedWithTheSystemsError)
{
    TempDir tmp;
    std::ofstream(tmp / "program.frq") << "1000\n";
    std::string name = GetParam().name;
    // The temporary folder is known only at run time, so a row writes TMP/ in its place:
    // "TMP/program.frq" loses its first four characters and is joined to the folder's path.
    if (name.rfind("TMP/", 0) == 0)
        name = tmp / name.substr(4);

    DevIO dio;
    dio.setPort(name.c_str());
    EXPECT_FALSE(dio.readID());
    EXPECT_FALSE(dio.open);
    EXPECT_EQ(dio.error, static_cast<std::uint32_t>(GetParam().error)) << std::strerror(static_cast<int>(dio.error));
}

// "ttyUSB0" shows that a bare name is not completed with /dev/. The last name has 305 characters,
// more than the port field can hold, and must still yield an error of its own.
INSTANTIATE_TEST_SUITE_P(Table, LinkBadPort, ::testing::Values(
    BadPortCase{"missing", "/dev/zelt-no-such-port", ENOENT},
    BadPortCase{"not a terminal", "/dev/null", ENOTTY},
    BadPortCase{"regular file", "TMP/program.frq", ENOTTY},
    BadPortCase{"folder", "/tmp", EISDIR},
    BadPortCase{"not a port name", "ttyUSB0", ENOENT},
    BadPortCase{"longer than the field", "/dev/" + std::string(300, 'x'), ENAMETOOLONG}),
    [](const auto &info) {
        // Test names may not contain spaces, so "not a terminal" becomes "not_a_terminal".
        std::string n = info.param.what;
        for (char &c : n)
            if (c == ' ')
                c = '_';
        return n;
    });

TEST(LinkPortName, TheSystemTextForAMissingPortIsTheUsualOne)
{
    DevIO dio;
    dio.setPort("/dev/zelt-no-such-port");
    dio.readID();
    EXPECT_STREQ(std::strerror(static_cast<int>(dio.error)), "No such file or directory");
}

TEST(LinkPortName, ANameOfExactlyTheFieldsRoomIsKept)
{
    DevIO dio;
    // 254 characters fit. One more and the whole name is dropped, not cut short, since a shortened
    // name could be that of another port; the name kept before is gone as well.
    const std::string longest(254, 'a');
    dio.setPort(longest.c_str());
    EXPECT_EQ(std::string(dio.port), longest);
    const std::string tooLong(255, 'a');
    dio.setPort(tooLong.c_str());
    EXPECT_STREQ(dio.port, "");
}

// One reply per row: what the generator answers, and what the link makes of it.
struct IdCase {
    const char *what;
    std::vector<u8> reply; // empty: no answer at all
    bool ok;
    // The order matters in the rows below: X comes before x. "PFG 002 1 0" gives version 2 from
    // its three digits, X = 1 from the ninth byte and x = 0 from the eleventh.
    int device, X, x, version;
    const char *devName;
};

void PrintTo(const IdCase &c, std::ostream *os)
{
    *os << c.what;
}


class Identity : public ::testing::TestWithParam<IdCase> {};

TEST_P(Identity, ReadIdTakesModelAndClocksFromTheReply)
{
    const IdCase &c = GetParam();
    GenSimOptions opt;
    // An empty list stands for silence, so the emulator is told not to answer instead of being
    // given an empty reply.
    if (c.reply.empty())
        opt.reply = GenSimOptions::Reply::silent;
    else
        opt.customReply = c.reply;
    auto sim = startEmulator(opt);
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    EXPECT_EQ(dio.readID(), c.ok);
    EXPECT_EQ(dio.open, c.ok);
    EXPECT_EQ(dio.device, c.device);
    EXPECT_EQ(dio.X, c.X);
    EXPECT_EQ(dio.x, c.x);
    // In the failing rows the version of 0 only fills the place and is not compared.
    if (c.ok) {
        EXPECT_EQ(dio.version, c.version);
    }
    EXPECT_STREQ(dio.devName, c.devName);
}

// Clock digits are taken as the character minus '0' with no range check: '/' gives -1 and '!'
// gives -15. Versions above 4 become device 4 and are named by X alone: 0, 1 and 5 give three
// different names. A twelfth byte is ignored, ten are too few, and "PFG 012" fails because its
// first digits must be two zeros.
INSTANTIATE_TEST_SUITE_P(Table, Identity, ::testing::Values(
    IdCase{"Model1", bytesOf("PFG 001 0 0"), true, 1, 0, 0, 1, "Mirel"},
    IdCase{"Model2", bytesOf("PFG 002 1 0"), true, 2, 1, 0, 2, "Tarnix"},
    IdCase{"Model3", bytesOf("PFG 003 1 1"), true, 3, 1, 1, 3, "Skeld"},
    IdCase{"Model4LettersBetween", bytesOf("PFG 004a2b2"), true, 4, 2, 2, 4, "Corvan"},
    IdCase{"OtherModelClock0", bytesOf("PFG 009 0 1"), true, 4, 0, 1, 9, "Mirel"},
    IdCase{"OtherModelClock1", bytesOf("PFG 008 1 0"), true, 4, 1, 0, 8, "Tarnix/Skeld"},
    IdCase{"OtherModelClock5", bytesOf("PFG 007 5 1"), true, 4, 5, 1, 7, "no device"},
    IdCase{"ClockBelowZeroDigit", bytesOf("PFG 002 / !"), true, 2, -1, -15, 2, "Tarnix"},
    IdCase{"TwelveBytes", bytesOf("PFG 001 0 0Z"), true, 1, 0, 0, 1, "Mirel"},
    IdCase{"WrongPrefix", bytesOf("PFG 012 1 0"), false, 4, 2, 2, 0, "no device"},
    IdCase{"Short", bytesOf("PFG 002 1 "), false, 4, 2, 2, 0, "no device"},
    IdCase{"Noise", {0xFF, 0x00, 0x13, 0x11, 0x80, 0x7F, 0x50, 0x46, 0x47, 0x20, 0x30}, false, 4, 2, 2, 0, "no device"},
    IdCase{"Silent", {}, false, 4, 2, 2, 0, "no device"}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace

namespace {

// ---- The line's pace ----

class PacedLine : public ::testing::TestWithParam<bool> {};

// The parameter chooses the emulator: false for one behind a pseudo-terminal, true for one within
// the process.
TEST_P(PacedLine, CarriesBytesAtNineteenTwoHundredBaudAndStampsEachCommandsLastByte)
{
    GenSimOptions opt;
    opt.inProcess = GetParam();
    auto sim = startEmulator(opt);
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    // Opened without readID, so no query bytes enter the log or the count of bytes.
    dio.openPort(19200);
    ASSERT_TRUE(dio.open);
    // Four commands of 4, 4, 2 and 2 bytes. Written eight times, they make the 96 bytes and 32
    // commands expected below.
    const u8 commands[] = {'N', 0, 0x29, 0xF1, 'N', 0, 0x53, 0xE3, 'c', 0x80, 'w', 1};
    const auto written = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(dio.writeDevice(commands, sizeof commands), 0);
    const auto wroteAll = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->waitForCommands(32, 5000));
    const std::vector<GenCommand> got = sim->commands();
    // 96 bytes take 50 ms on the line; each command arrives as its last byte does.
    const auto byte = std::chrono::nanoseconds(platform::serial::byteNs);
    EXPECT_GE(got.back().at - written, 96 * byte - std::chrono::microseconds(100));
    for (std::size_t i = 1; i < got.size(); ++i) {
        // Each command must follow the one before by at least its own time on the line: about 2.1
        // ms for four bytes, half of that for two.
        const auto gap = got[i].at - got[i - 1].at;
        EXPECT_GE(gap, static_cast<long>(got[i].bytes.size()) * byte - std::chrono::microseconds(1)) << i;
    }
    if (GetParam()) {
        // In the process, the writes themselves took the line's time: the
        // engine has nothing left to count.
        EXPECT_GE(wroteAll - written, 96 * byte - std::chrono::microseconds(100));
        EXPECT_EQ(dio.bytesToLine, 0u);
    } else {
        // The engine counts the same time from the link's count.
        EXPECT_EQ(dio.bytesToLine, 96u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PacedLine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "InProcess" : "PseudoTerminal"; });

TEST(PacedLine, CanBeTurnedOffForTestsThatNeedSpeed)
{
    GenSimOptions opt;
    // Without pacing, the 2000 words of four bytes are limited only by the machine.
    opt.paced = false;
    auto sim = startEmulator(opt);
    ASSERT_NE(sim, nullptr);
    DevIO dio;
    dio.setPort(sim->path().c_str());
    dio.openPort(19200);
    const u8 word[] = {'N', 0, 0x29, 0xF1};
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(dio.writeDevice(word, sizeof word), 0);
    ASSERT_TRUE(sim->waitForCommands(2000, 5000));
    const std::vector<GenCommand> got = sim->commands();
    // 8000 bytes would take 4.2 s on a line at 19200 baud.
    EXPECT_LT(got.back().at - got.front().at, std::chrono::seconds(2));
}

} // namespace
