// Emulators announce their ports; the port dialog finds the live ones.

#include "platform/Emulators.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Emulators, OnlyLiveWellFormedAnnouncementsAreFound)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    // The test's own process number is certain to be alive, and /dev/null is a device on every
    // machine.
    platform::EmulatorInfo live{static_cast<long>(getpid()), "/dev/null", '4'};
    ASSERT_NE(platform::announceEmulator(dir, live), "");
    // Announcing does not check the process, so this succeeds; leaving out the dead is the
    // finder's work.
    ASSERT_NE(platform::announceEmulator(dir, platform::EmulatorInfo{deadPid(), "/dev/zero", '2'}), "");
    std::ofstream(dir + "/gensim-1") << "pid=1\nport=/etc/passwd\nmodel=2\n"; // not a device
    std::ofstream(dir + "/gensim-2") << "garbage";
    std::ofstream(dir + "/gensim-3.new") << "pid=" << getpid() << "\nport=/dev/pts/9\nmodel=2\n"; // half written
    // The folder was made by the first announcement and must be open to its owner alone.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    const std::vector<platform::EmulatorInfo> found = platform::findEmulators(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, live.pid);
    EXPECT_EQ(found[0].port, "/dev/null");
    EXPECT_EQ(found[0].model, '4');
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(platform::findEmulators(tmp / "none").empty());
}

TEST(Emulators, TheCommandLineEmulatorAnnouncesItselfUntilItEnds)
{
    TempDir tmp;
    // The runtime folder is redirected, so that emulators running elsewhere on the machine cannot
    // enter the count.
    Process sim(std::string(ZELT_BIN_DIR) + "/zelt-gensim", {"--model", "3"}, false,
                {{"XDG_RUNTIME_DIR", tmp.path().string()}});
    // The port is printed only once the announcement can be found, as the search right after it
    // relies on that order.
    const std::string port = sim.line();
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    const std::vector<platform::EmulatorInfo> found = platform::findEmulators(tmp / "zelt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, port);
    EXPECT_EQ(found[0].model, '3');
    // SIGTERM has to end it in an orderly way, with exit code 0, because the announcement is
    // removed on the way out. The folder itself stays.
    EXPECT_EQ(sim.finish(SIGTERM), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "zelt"));
}

} // namespace

namespace {

// ---- What the port dialog may be shown ----

struct Planted {
    const char *name;
    // Receives the announcement folder, which already exists by then.
    std::function<void(const std::string &dir)> plant; // next to one good announcement
};

void PrintTo(const Planted &p, std::ostream *os)
{
    *os << p.name;
}

class PlantedAnnouncement : public ::testing::TestWithParam<Planted> {};

// The good entry shows that the folder was really read: a finder that gave up at the planted one
// would return none, and one that accepted it would return two.
TEST_P(PlantedAnnouncement, IsNotListed)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    const platform::EmulatorInfo good{static_cast<long>(getpid()), "/dev/null", '2'};
    ASSERT_NE(platform::announceEmulator(dir, good), "");
    GetParam().plant(dir);
    const std::vector<platform::EmulatorInfo> found = platform::findEmulators(dir); // and never waits on a FIFO
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, "/dev/null");
}

// Planted entries carry a live process number, so they are not turned down merely for being dead.
std::string me()
{
    return std::to_string(getpid());
}

// Each row spoils one thing. The first port begins with /dev/ but leads out of it, and /dev/shm
// exists but is a folder. Where the port is /dev/zero it is a real device, so the fault lies
// elsewhere: in the model, the length or the link.
INSTANTIATE_TEST_SUITE_P(Table, PlantedAnnouncement, ::testing::Values(
    Planted{"PortOutsideDev",
            [](const std::string &d) { std::ofstream(d + "/gensim-1") << "pid=" << me() << "\nport=/dev/../etc/passwd\nmodel=2\n"; }},
    Planted{"PortThatIsNoDevice",
            [](const std::string &d) { std::ofstream(d + "/gensim-1") << "pid=" << me() << "\nport=/dev/shm\nmodel=2\n"; }},
    Planted{"ModelNine",
            [](const std::string &d) { std::ofstream(d + "/gensim-1") << "pid=" << me() << "\nport=/dev/zero\nmodel=9\n"; }},
    Planted{"Fifo", [](const std::string &d) { mkfifo((d + "/gensim-1").c_str(), 0600); }},
    Planted{"OneHugeLine",
            [](const std::string &d) {
                // The three lines before the long one are valid, so reading just the start of the
                // file would wrongly accept it.
                std::ofstream(d + "/gensim-1") << "pid=" << me() << "\nport=/dev/zero\nmodel=2\n" << std::string(8192, 'x');
            }},
    Planted{"LinkToAnotherFile",
            [](const std::string &d) {
                // The target would pass if it were read, but its own name is not that of an
                // announcement; only following the link could list it.
                std::ofstream(d + "/other") << "pid=" << me() << "\nport=/dev/zero\nmodel=2\n";
                symlink((d + "/other").c_str(), (d + "/gensim-1").c_str());
            }}));

TEST(Emulators, AFolderOthersMayWriteToIsNotRead)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    ASSERT_NE(platform::announceEmulator(dir, platform::EmulatorInfo{static_cast<long>(getpid()), "/dev/null", '2'}), "");
    // Open to everyone, the folder is refused by the reader and the writer alike, though its one
    // entry is good.
    chmod(dir.c_str(), 0777);
    EXPECT_TRUE(platform::findEmulators(dir).empty());
    EXPECT_EQ(platform::announceEmulator(dir, platform::EmulatorInfo{static_cast<long>(getpid()), "/dev/null", '2'}), "");
    // Only root may give files away, so the checks of ownership are left out for other users.
    if (geteuid() == 0) { // owned by another user, and of another user's
        chmod(dir.c_str(), 0700);
        // With the mode restored the entry is listed again, so the empty result after the next
        // step is due to the owner.
        ASSERT_EQ(platform::findEmulators(dir).size(), 1u);
        ASSERT_EQ(chown((dir + "/gensim-" + me()).c_str(), 12345, 12345), 0);
        EXPECT_TRUE(platform::findEmulators(dir).empty());
        ASSERT_EQ(chown(dir.c_str(), 12345, 12345), 0);
        EXPECT_TRUE(platform::findEmulators(dir).empty());
    }
}

TEST(Emulators, TheWriterNeverFollowsALinkPlantedInItsFolder)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    // Made by the test beforehand, with the mode the writer accepts, so that the link can be in
    // place before the first announcement.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string victim = tmp / "victim";
    std::ofstream(victim) << "keep me\n";
    const std::string announcement = dir + "/gensim-" + me();
    // The writer fills a file ending in .new before the final name appears, so this is where a
    // link could redirect its output. The announcement must still succeed and the linked file keep
    // its text.
    symlink(victim.c_str(), (announcement + ".new").c_str());
    ASSERT_EQ(platform::announceEmulator(dir, platform::EmulatorInfo{static_cast<long>(getpid()), "/dev/null", '2'}), announcement);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me\n");
}

} // namespace
