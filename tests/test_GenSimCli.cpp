// The command-line emulator, as a user starts it: any serial client gets the
// identity reply, and a stop signal ends it cleanly.

#include "Process.h"
#include "TempDir.h"
#include "Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the built programs as child processes and judges them from outside, by printed lines, exit
// status, error text and what they leave on disk. The emulator tests read its first line to learn
// where to connect, then talk to it over a plain descriptor and end it with a signal. The expected
// status is 0 after such a stop, 1 when a path cannot be had and 2 for bad arguments. The last
// suite asks several programs for their version and help.
const std::string gensim = std::string(ZELT_BIN_DIR) + "/zelt-gensim";

// The timeout counts for each wait, not for the whole call, so a slow trickle can take longer than
// ms. A timeout, error or end of input returns what came so far, and the caller's comparison then
// shows the partial text. One read may also bring more than n bytes.
std::string readFor(int fd, std::size_t n, int ms)
{
    std::string got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[64];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

TEST(GenSimCli, AnswersIdentifyFromAPlainClientAndLogsIt)
{
    Process sim(gensim, {"--model", "2", "--clock-a", "1", "--clock-b", "0"});
    const std::string path = sim.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    // A client that sets nothing on the line, as a terminal program might.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    // The reply has no newline, and a terminal in its default line mode would hold it back until
    // one came. It arrives only because the emulator itself has taken the line out of that mode.
    EXPECT_EQ(readFor(fd, 11, 2000), "PFG 002 1 0");
    const std::string logged = sim.line();
    EXPECT_NE(logged.find(" x  Identify"), std::string::npos) << logged;

    // An array with an explicit length, since the zero byte would end a C string. The word is
    // 0x29F1 = 41 * 256 + 241 = 10737.
    const unsigned char freq[4] = {'N', 0x00, 0x29, 0xF1};
    ASSERT_EQ(::write(fd, freq, 4), 4);
    const std::string f = sim.line();
    EXPECT_NE(f.find("N 00 29 F1  A word 10737 = 999.96 Hz"), std::string::npos) << f;
    ::close(fd);
    // Zero means the emulator caught the signal and exited by itself; death by SIGINT would give
    // 128 + 2 = 130.
    EXPECT_EQ(sim.finish(SIGINT), 0);
}

// The line a virtual machine's serial port connects to: each client in
// turn is answered, and the socket goes with the emulator.
TEST(GenSimCli, AnswersEachClientOfItsSocketInTurn)
{
    TempDir tmp;
    const std::string path = tmp / "line.sock";
    Process sim(gensim, {"--socket", path});
    ASSERT_EQ(sim.line(), path);
    // The second round shows that the emulator accepts again after a client hangs up.
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        EXPECT_EQ(readFor(fd, 11, 2000), "PFG 002 1 0");
        // Reading the log line in each round keeps the second client from passing on the first
        // one's line.
        EXPECT_NE(sim.line().find(" x  Identify"), std::string::npos);
        ::close(fd);
    }
    // A second emulator on the same path would take another's clients: refused.
    Process second(gensim, {"--socket", path});
    EXPECT_EQ(second.finish(), 1);
    EXPECT_NE(second.err.find("cannot listen on " + path), std::string::npos) << second.err;
    EXPECT_EQ(sim.finish(SIGINT), 0);
    // Closing a Unix socket does not remove its file, so the emulator has to unlink it.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GenSimCli, MakesTheLinkAndRemovesItOnTerm)
{
    TempDir tmp;
    const std::string link = tmp / "generator";
    Process sim(gensim, {"--link", link});
    const std::string path = sim.line();
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    EXPECT_EQ(sim.finish(SIGTERM), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

TEST(GenSimCli, NeverReplacesWhatIsAtTheLinkPath)
{
    TempDir tmp;
    const std::string file = tmp / "regfile";
    { std::ofstream(file) << "mine"; }
    const std::string userLink = tmp / "mylink";
    ASSERT_EQ(symlink(file.c_str(), userLink.c_str()), 0);
    for (const std::string &taken : {userLink, file}) {
        Process sim(gensim, {"--link", taken});
        EXPECT_EQ(sim.finish(0, 5000), 1) << taken;
        // The system's text for EEXIST.
        EXPECT_NE(sim.err.find("File exists"), std::string::npos) << sim.err;
    }
    char target[256] = {};
    ASSERT_GT(readlink(userLink.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), file);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST(GenSimCli, RefusesBadArguments)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--model", "12"}, {"--slow", "-3"},
                                          {"--clock-a"}, {"--frobnicate"}, {"--model", "2", "--model", "3"},
                                          {"--silent", "--short"}, {"extra"}}) {
        Process sim(gensim, args);
        EXPECT_EQ(sim.finish(), 2) << args[0];
        EXPECT_NE(sim.err.find("usage:"), std::string::npos);
    }
}

} // namespace

namespace {

class VersionAndHelp : public ::testing::TestWithParam<const char *> {};

// Answered without a display, a port or a program; the version is the one About shows.
TEST_P(VersionAndHelp, AreAnsweredByEveryProgram)
{
    const std::string name = GetParam();
    Process version(std::string(ZELT_BIN_DIR) + "/" + name, {"--version"});
    EXPECT_EQ(version.finish(), 0);
    EXPECT_EQ(version.out, name + " " + ZELT_VERSION + "\n");
    Process help(std::string(ZELT_BIN_DIR) + "/" + name, {"--help"});
    EXPECT_EQ(help.finish(), 0);
    // The space after the name matters: without it "usage: zelt" would also match the usage of
    // zelt-run.
    EXPECT_EQ(help.out.rfind("usage: " + name + " ", 0), 0u) << help.out;
    // Output that cannot arrive is an error, as in the standard tools.
    for (const char *to : {">/dev/full", ">&-"}) {
        // The shell is there for the redirections: writes to /dev/full fail with no space left,
        // and >&- starts the program with its output closed.
        Process lost("/bin/sh", {"-c", std::string(ZELT_BIN_DIR) + "/" + name + " --version " + to});
        EXPECT_EQ(lost.finish(), 2) << to;
        EXPECT_EQ(lost.err.rfind(name + ": cannot write the output: ", 0), 0u) << lost.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionAndHelp, ::testing::Values("zelt", "zelt-run", "zelt-gensim"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             // Test names may not hold a hyphen, so zelt-run becomes zelt_run.
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
