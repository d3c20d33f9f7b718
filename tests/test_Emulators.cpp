// Emulators announce their ports; the port dialog finds the live ones.

#include "Emulators.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(Emulators, OnlyLiveWellFormedAnnouncementsAreFound)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    EmulatorInfo live{static_cast<long>(getpid()), "/dev/pts/7", '4'};
    ASSERT_NE(announceEmulator(dir, live), "");
    ASSERT_NE(announceEmulator(dir, EmulatorInfo{deadPid(), "/dev/pts/8", '2'}), "");
    std::ofstream(dir + "/gensim-1") << "pid=1\nport=/etc/passwd\nmodel=2\n"; // not a device
    std::ofstream(dir + "/gensim-2") << "garbage";
    std::ofstream(dir + "/gensim-3.new") << "pid=" << getpid() << "\nport=/dev/pts/9\nmodel=2\n"; // half written
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    const std::vector<EmulatorInfo> found = findEmulators(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, live.pid);
    EXPECT_EQ(found[0].port, "/dev/pts/7");
    EXPECT_EQ(found[0].model, '4');
    EXPECT_TRUE(findEmulators(tmp / "none").empty());
}

TEST(Emulators, TheFolderIsTheUsersRuntimeFolder)
{
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(emulatorDir(), "/run/user/1000/zelt");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(emulatorDir(), "/tmp/zelt-" + std::to_string(getuid()));
    if (old != nullptr)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(Emulators, TheCommandLineEmulatorAnnouncesItselfUntilItEnds)
{
    TempDir tmp;
    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    Process sim(std::string(ZELT_BIN_DIR) + "/zelt-gensim", {"--model", "3"});
    unsetenv("XDG_RUNTIME_DIR");
    const std::string port = sim.line();
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    const std::vector<EmulatorInfo> found = findEmulators(tmp / "zelt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, port);
    EXPECT_EQ(found[0].model, '3');
    EXPECT_EQ(sim.finish(SIGTERM), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "zelt"));
}

} // namespace
