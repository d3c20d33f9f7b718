// Why a port cannot be used: on real device nodes where they can be made
// here, and over fixtures of /sys and /proc for the services that cannot run.

#include "platform/PortTrouble.h"

#include "Emulator.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the text platform::serial::openTrouble gives for a port and the errno of a failed open.
// Three tests put the emulator's pseudo-terminal into a real state: given to a foreign group, held
// by another process, or used by a run. The table cases instead lay small trees of sysfs, procfs
// and udev rules under a temporary folder and pass those roots in, so the outcome doesn't depend
// on the machine's own services. Fixture functions write below the root they are handed, and
// expected texts carry the word ROOT where that folder's path belongs.
void put(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

TEST(PortTrouble, APortOfAGroupTheUserIsNotInNamesTheGroupAndTheCommand)
{
    auto sim = startEmulator();
    ASSERT_NE(sim, nullptr);
    // Symbolic links are resolved first, so the name passed in is also the one expected back in
    // the text.
    const std::string pty = fs::canonical(sim->path()).string();
    // A group of the system's that this process is not in.
    const group *g = nullptr;
    for (const char *name : {"dialout", "uucp", "tty", "nogroup"}) {
        g = getgrnam(name);
        gid_t groups[256];
        const int n = getgroups(256, groups);
        // The effective group is compared on its own because getgroups need not list it. If
        // getgroups fails it returns -1, and std::max turns that into an empty range instead of
        // one that ends before it begins.
        if (g != nullptr && g->gr_gid != getegid() && std::find(groups, groups + std::max(n, 0), g->gr_gid) == groups + std::max(n, 0))
            break;
        // Clearing the pointer lets the end of the loop mean "none found", which the skip below
        // tests for.
        g = nullptr;
    }
    if (g == nullptr)
        GTEST_SKIP() << "this user is in every group a port could belong to";
    // getgrnam returns storage that a later lookup may overwrite, so the name is copied before
    // openTrouble runs.
    const std::string name = g->gr_name;
    // An owner of -1 leaves the owner as it is; just the group changes.
    ASSERT_EQ(chown(pty.c_str(), static_cast<uid_t>(-1), g->gr_gid), 0) << std::strerror(errno);
    EXPECT_EQ(platform::serial::openTrouble(pty, EACCES),
              pty + " belongs to the group \"" + name + "\", and you are not in it: add yourself (sudo usermod -aG " +
                  name + " $USER), then log out and in again.");
}

TEST(PortTrouble, APortHeldByAnotherProcessNamesIt)
{
    auto sim = startEmulator();
    ASSERT_NE(sim, nullptr);
    const std::string pty = fs::canonical(sim->path()).string();
    // exec replaces the shell without changing the process number, so holder.pid is also the
    // number of sleep, and the redirected input keeps the port open for its 30 seconds.
    Process holder("/bin/sh", {"-c", "exec sleep 30 <" + pty});
    const std::string expected = pty + " is held by sleep (process " + std::to_string(holder.pid) +
                                 "): close that program first (kill " + std::to_string(holder.pid) + ").";
    std::string said;
    // Until the exec has happened the text may name the shell or nobody, so it is asked for again,
    // up to 200 times 10 ms apart, about two seconds.
    for (int i = 0; i < 200 && said != expected; ++i) {
        said = platform::serial::openTrouble(pty, EBUSY);
        usleep(10000); // until the shell has become sleep, with the port open
    }
    EXPECT_EQ(said, expected);
}

TEST(PortTrouble, TheAdviceNeverNamesZeltsOwnGuardianOrTheEmulatorToKill)
{
    TempDir tmp;
    Process emulator(std::string(ZELT_BIN_DIR) + "/zelt-gensim", {});
    const std::string port = emulator.line(5000);
    ASSERT_FALSE(port.empty());
    const std::string program = tmp / "p.frq";
    // A dwell of 60 keeps the run on the port far longer than the polling below can last.
    std::ofstream(program) << "dwell 60\n1000\n";
    Process run(std::string(ZELT_BIN_DIR) + "/zelt-run", {"--port", port, program});
    const std::string pty = fs::canonical(port).string();
    std::string said;
    for (int i = 0; i < 500 && said.find("a run of Zelt's") == std::string::npos; ++i) {
        said = platform::serial::openTrouble(pty, EBUSY);
        usleep(10000); // until the run's guardian holds the port
    }
    EXPECT_NE(said.find(pty + " is used by a run of Zelt's (its guardian is process "), std::string::npos) << said;
    EXPECT_NE(said.find("wait for that run to end, or stop it."), std::string::npos) << said;
    // The text may give the guardian's process number, but neither program's name may appear,
    // since a user could take a name for something to kill.
    EXPECT_EQ(said.find("zelt-gensim"), std::string::npos) << said;
    EXPECT_EQ(said.find("zelt-guard"), std::string::npos) << said;
    // A run ended by SIGTERM is expected to report 143, which is 128 plus signal 15.
    EXPECT_EQ(run.finish(SIGTERM), 128 + SIGTERM);
}

struct TroubleCase {
    const char *name;
    // A plain function pointer takes lambdas without captures, so a fixture learns its folder from
    // the argument alone.
    void (*lay)(const std::string &root); // the fixture under root
    std::uint32_t code;
    const char *says; // "" for nothing more
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const TroubleCase &c, std::ostream *os)
{
    *os << c.name;
}

// A CH340 adapter on USB: its port, its interface, its device.
void ch340(const std::string &root)
{
    const std::string dev = root + "/sys/devices/usb1/1-1";
    put(dev + "/idVendor", "1a86\n");
    put(dev + "/idProduct", "7523\n");
    fs::create_directories(dev + "/1-1:1.0/ttyUSB0");
    fs::create_directories(root + "/sys/class/tty/ttyUSB0");
    // From the tty entry this link leads to the port's folder below the interface 1-1:1.0; the
    // vendor and product files lie two levels further up, in 1-1.
    fs::create_directory_symlink(dev + "/1-1:1.0/ttyUSB0", root + "/sys/class/tty/ttyUSB0/device");
    fs::create_directories(root + "/sys/bus/usb/devices");
    // This second way to the adapter doesn't pass through the tty entry, so it still stands in the
    // case that removes that entry.
    fs::create_directory_symlink(dev, root + "/sys/bus/usb/devices/1-1");
}

void brlttyRules(const std::string &root)
{
    put(root + "/rules/85-brltty.rules",
        "# Device: 1A86:7523\nENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n");
}

const char brlttySays[] =
    "brltty, the braille display service, claims adapters like this one (USB 1a86:7523) by a rule in "
    "ROOT/rules/85-brltty.rules: copy that file to /etc/udev/rules.d/ and put # before the line with 1a86 and 7523, "
    "then plug the adapter in again.";

class Trouble : public ::testing::TestWithParam<TroubleCase> {};

TEST_P(Trouble, SaysTheCauseThatCanBeSeen)
{
    TempDir tmp;
    const std::string root = tmp.path().string();
    // The folder must exist even for cases that put no process in it, so that "not running" is an
    // empty process list and not a missing one.
    fs::create_directories(root + "/proc");
    GetParam().lay(root);
    platform::serial::SystemRoots roots{root + "/sys", root + "/proc", root + "/rules"};
    std::string says = GetParam().says;
    // Just the first ROOT is replaced, so a text may hold it once; texts without it are compared
    // as they stand.
    if (const std::size_t at = says.find("ROOT"); at != std::string::npos)
        says.replace(at, 4, root);
    EXPECT_EQ(platform::serial::openTrouble("/dev/ttyUSB0", GetParam().code, roots), says);
}

// The cases with an empty text each lack one part of the brltty finding: the process, a rule with
// this adapter's numbers (10c4/ea60 is not 1a86/7523), or both.
INSTANTIATE_TEST_SUITE_P(Table, Trouble, ::testing::Values(
    TroubleCase{"BrlttyHoldsACh340",
                [](const std::string &r) { ch340(r); brlttyRules(r); put(r + "/proc/812/comm", "brltty\n"); }, EBUSY,
                brlttySays},
    TroubleCase{"BrlttyTookTheCh340sPortAway",
                [](const std::string &r) {
                    ch340(r);
                    brlttyRules(r);
                    put(r + "/proc/812/comm", "brltty\n");
                    fs::remove_all(r + "/sys/class/tty/ttyUSB0");
                },
                ENOENT, brlttySays},
    TroubleCase{"BrlttyNotRunning", [](const std::string &r) { ch340(r); brlttyRules(r); }, EBUSY, ""},
    TroubleCase{"BrlttyRulesWithoutThisAdapter",
                [](const std::string &r) {
                    ch340(r);
                    put(r + "/rules/85-brltty.rules", "ENV{PRODUCT}==\"10c4/ea60/*\"\n");
                    put(r + "/proc/812/comm", "brltty\n");
                },
                EBUSY, ""},
    TroubleCase{"ModemManagerProbing", [](const std::string &r) { ch340(r); put(r + "/proc/640/comm", "ModemManager\n"); },
                EBUSY,
                "ModemManager is running, and it opens new ports for a while to probe them for modems: wait a few "
                "seconds, or stop it (sudo systemctl stop ModemManager)."},
    TroubleCase{"NothingToSay", [](const std::string &r) { ch340(r); put(r + "/proc/1/comm", "init\n"); }, EBUSY, ""}));

} // namespace
