// The command-line emulator, as a user starts it: any serial client gets the
// identity reply, and a stop signal ends it cleanly.

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class GenSimProcess {
public:
    explicit GenSimProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char *> argv;
            std::string exe = std::string(ZELT_BIN_DIR) + "/zelt-gensim";
            argv.push_back(exe.data());
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~GenSimProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }

    // One line of the emulator's output, or "" after `ms` without one.
    std::string line(int ms = 3000)
    {
        std::string l;
        char c;
        while (true) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0 || ::read(out, &c, 1) != 1)
                return l;
            if (c == '\n')
                return l;
            l += c;
        }
    }

    // Sends `sig` and returns the exit status, or -1 if it did not end in 3 s.
    int stopWith(int sig)
    {
        kill(pid, sig);
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t pid = -1;
    int out = -1;
};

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
    GenSimProcess sim({"--model", "2", "--clock-a", "1", "--clock-b", "0"});
    const std::string path = sim.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    // A client that sets nothing on the line, as a terminal program might.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_EQ(readFor(fd, 11, 2000), "PFG 002 1 0");
    const std::string logged = sim.line();
    EXPECT_NE(logged.find(" x  Identify"), std::string::npos) << logged;

    const unsigned char freq[4] = {'N', 0x00, 0x29, 0xF1};
    ASSERT_EQ(::write(fd, freq, 4), 4);
    const std::string f = sim.line();
    EXPECT_NE(f.find("N 00 29 F1  A word 10737 = 999.96 Hz"), std::string::npos) << f;
    ::close(fd);
    EXPECT_EQ(sim.stopWith(SIGINT), 0);
}

TEST(GenSimCli, MakesTheLinkAndRemovesItOnTerm)
{
    TempDir tmp;
    const std::string link = tmp / "generator";
    GenSimProcess sim({"--link", link});
    const std::string path = sim.line();
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    EXPECT_EQ(sim.stopWith(SIGTERM), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

TEST(GenSimCli, RefusesBadArguments)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--model", "12"}, {"--slow", "-3"},
                                          {"--clock-a"}, {"--frobnicate"}}) {
        GenSimProcess sim(args);
        int status = 0;
        ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
        sim.pid = -1;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args[0];
    }
}

} // namespace
