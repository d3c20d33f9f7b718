// One holder per port across processes: the lock files of the UUCP
// convention, as other serial programs leave them, on the emulator's
// pseudo-terminals.

#include "platform/PortLock.h"
#include "platform/PortTrouble.h"
#include "platform/SerialPort.h"

#include "EngineFixture.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string lockFileOf(const std::string &pty, const std::string &folder)
{
    std::string name = fs::canonical(pty).string().substr(5); // without "/dev/"
    for (char &c : name)
        if (c == '/')
            c = '_';
    return folder + "/LCK.." + name;
}

// A lock file as another program writes it: ten digits and a newline.
void writeLock(const std::string &file, long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    std::ofstream(file) << text;
}

// Waits, with a deadline, until process `pid` runs `program`.
bool becomes(long pid, const std::string &program)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(in, name) && name == program)
            return true;
        usleep(10000);
    }
    return false;
}

class PortLockTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        sim = startEmulator();
        ASSERT_NE(sim, nullptr);
        pty = fs::canonical(sim->path()).string();
        // The user's runtime folder, here of this test alone.
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        oldRuntime = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        folder = std::string(GetParam()) == "runtime" ? runtime.path().string() : "/run/lock";
        lock = lockFileOf(pty, folder);
        if (access(folder.c_str(), W_OK) != 0)
            GTEST_SKIP() << folder << " takes no file from this user";
    }
    /// Another program, running once this returns: a lock's holder.
    static std::unique_ptr<Process> sleeper()
    {
        auto p = std::make_unique<Process>("/bin/sleep", std::vector<std::string>{"30"});
        EXPECT_TRUE(becomes(p->pid, "sleep"));
        return p;
    }
    void TearDown() override
    {
        fs::remove(lock);
        if (oldRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
    std::unique_ptr<GenSim> sim;
    std::string pty, folder, lock, oldRuntime;
    TempDir runtime;
};

TEST_P(PortLockTest, ALiveHoldersLockRefusesTheOpenAndNamesIt)
{
    const auto holder = sleeper();
    writeLock(lock, holder->pid);
    platform::serial::Handle h = platform::serial::invalidHandle;
    const platform::Status opened = platform::serial::open(pty.c_str(), h);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.code(), EBUSY);
    EXPECT_EQ(h, platform::serial::invalidHandle);
    EXPECT_NE(opened.text().find("sleep (process " + std::to_string(holder->pid) + ")"), std::string::npos)
        << opened.text();
    EXPECT_EQ(platform::serial::openTrouble(pty, EBUSY),
              pty + " is locked by sleep (process " + std::to_string(holder->pid) + ") (its lock file " + lock +
                  "): close that program first, or wait for its run to end.");
    // The holder's lock is left as it was.
    std::ifstream in(lock);
    long pid = 0;
    in >> pid;
    EXPECT_EQ(pid, holder->pid);
}

TEST_P(PortLockTest, AMissingPortIsMissingWhileAnotherProgramTriesTheSameName)
{
    // Another program, trying the name at the same moment, holds its lock.
    const std::string missing = "/dev/zelt-missing-while-tried";
    const std::string itsLock = folder + "/LCK..zelt-missing-while-tried";
    const auto holder = sleeper();
    writeLock(itsLock, holder->pid);
    platform::serial::Handle h = platform::serial::invalidHandle;
    const platform::Status opened = platform::serial::open(missing.c_str(), h);
    fs::remove(itsLock);
    EXPECT_EQ(opened.code(), ENOENT) << opened.text();
    EXPECT_EQ(h, platform::serial::invalidHandle);
}

TEST_P(PortLockTest, ALockLeftByAProcessThatHasGoneIsTakenOverAndLetGoAtTheClose)
{
    writeLock(lock, deadPid());
    platform::serial::Handle h = platform::serial::invalidHandle;
    ASSERT_TRUE(platform::serial::open(pty.c_str(), h));
    // The lock is ours while the port is open, in the first folder that takes one.
    const std::string ours = lockFileOf(pty, access("/run/lock", W_OK) == 0 ? "/run/lock" : folder);
    std::ifstream in(ours);
    long pid = 0;
    in >> pid;
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(platform::serial::lockHolder(pty).pid, getpid());
    // A second open in this process is refused as another's would be.
    platform::serial::Handle again = platform::serial::invalidHandle;
    EXPECT_EQ(platform::serial::open(pty.c_str(), again).code(), EBUSY);
    platform::serial::close(h, false);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_EQ(platform::serial::lockHolder(pty).pid, 0);
}

TEST_P(PortLockTest, ANumberThatCameRoundToANewerProcessHoldsNothing)
{
    // Written an hour before its number's present process started.
    const auto newer = sleeper();
    writeLock(lock, newer->pid);
    const timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(lock.c_str(), hourAgo), 0);
    EXPECT_EQ(platform::serial::lockHolder(pty).pid, 0);
    platform::serial::Handle h = platform::serial::invalidHandle;
    EXPECT_TRUE(platform::serial::open(pty.c_str(), h));
    platform::serial::close(h, false);
}

INSTANTIATE_TEST_SUITE_P(Folders, PortLockTest, ::testing::Values("system", "runtime"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

TEST(PortLock, ASecondRunOnOnePortIsRefusedAndTheFirstPlaysOn)
{
    TempDir tmp;
    auto sim = startEmulator();
    ASSERT_NE(sim, nullptr);
    const std::string program = tmp / "p.frq";
    std::ofstream(program) << "dwell 60\n1000\n";
    const std::string exe = std::string(ZELT_BIN_DIR) + "/zelt-run";
    Process first(exe, {"--port", sim->path(), program});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    Process second(exe, {"--port", sim->path(), program});
    EXPECT_NE(second.finish(0, 10000), 0);
    EXPECT_NE(second.err.find("zelt-run: cannot open the port " + sim->path()), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("zelt-run (process " + std::to_string(first.pid) + ")"), std::string::npos)
        << second.err;
    // Nothing of the second reached the generator: the step still plays.
    EXPECT_EQ(hexText(sim->received()).substr(hexText(sim->received()).size() - 11), "4E 00 29 F1");
    EXPECT_EQ(first.finish(SIGINT, 5000), 128 + SIGINT);
}

} // namespace
