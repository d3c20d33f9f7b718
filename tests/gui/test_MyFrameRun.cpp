// The window's runs as they end: by a stop signal, on a line that takes no
// byte, with steps the line made late, and after an adapter was pulled out.

#include "EngineFixture.h"
#include "GuiFixture.h"
#include "PrivateLogind.h"
#include "Process.h"

#include <wx/statusbr.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// ---- The window as a process that a signal ends ----

// A copy of the window in a folder of its own, with its own settings,
// playing a long step on the emulator, or with no program at all.
struct WindowProcess {
    explicit WindowProcess(bool playing = true)
    {
        sim = startEmulator();
        if (sim == nullptr)
            return;
        for (const char *name : {"zelt", "zelt-guard"})
            std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/" + name, tmp / name);
        std::ofstream(tmp / "zelt.cfg") << "port=" << sim->path() << "\n";
        std::ofstream(tmp / "p.frq") << "dwell 60\n2000\n";
        window = start(playing ? std::vector<std::string>{"-r", tmp / "p.frq"} : std::vector<std::string>{});
    }
    /// Another start of the same copy, as the same user.
    std::unique_ptr<Process> start(const std::vector<std::string> &args) const
    {
        return std::make_unique<Process>(
            tmp / "zelt", args, false,
            std::vector<std::pair<std::string, std::string>>{{"XDG_CONFIG_HOME", tmp / "config"},
                                                             {"XDG_STATE_HOME", tmp / "state"},
                                                             {"XDG_RUNTIME_DIR", tmp.path().string()},
                                                             {"HOME", tmp.path().string()}});
    }
    TempDir tmp;
    std::unique_ptr<GenSim> sim;
    std::unique_ptr<Process> window;
};

class WindowStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(WindowStopSignal, RestsTheGeneratorAndEndsAsTheSignalWould)
{
    WindowProcess w;
    ASSERT_NE(w.window, nullptr);
    // The signal may only be sent once the step has reached the emulator; before that there would
    // be no running step to rest.
    ASSERT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3"), 15000)) << hexText(w.sim->received());
    // 128 plus the signal's number is the shell's way of reporting a process that a signal ended:
    // SIGTERM is 15, so 143 is expected.
    EXPECT_EQ(w.window->finish(GetParam(), 10000), 128 + GetParam()) << w.window->err;
    // The step's bytes stand again before restHex, so the rest has to follow the step directly,
    // with no other command between them.
    EXPECT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3 " + restHex), 1000)) << hexText(w.sim->received());
}

TEST(WindowKilled, LeavesTheGeneratorToItsGuardian)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1); // the orphaned guardian is reaped here
    WindowProcess w;
    ASSERT_NE(w.window, nullptr);
    ASSERT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3"), 15000)) << hexText(w.sim->received());
    const auto kill = std::chrono::steady_clock::now();
    EXPECT_EQ(w.window->finish(SIGKILL, 10000), 128 + SIGKILL);
    ASSERT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3 " + restHex), 1000)) << hexText(w.sim->received());
    // At once, not when the 60 s step ends; the bound leaves room for a loaded machine.
    EXPECT_LT(w.sim->commands().back().at - kill, std::chrono::seconds(1));
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool sh(const std::string &command)
{
    return std::system(("timeout 30 " + command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(LaterStarts, HandTheirFileToTheWindowThatIsOpenAndEnd)
{
    if (!sh("xdotool version"))
        GTEST_SKIP() << "xdotool is not installed";
    WindowProcess w(false);
    ASSERT_NE(w.window, nullptr);
    // Once the window listens: its channel in the user's runtime folder.
    auto listening = [&] {
        for (const auto &e : std::filesystem::directory_iterator(w.tmp.path()))
            if (e.is_socket() && e.path().filename().string().rfind("zelt-window", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(listening, 15000));
    std::ofstream(w.tmp / "a.frq") << "dwell 60\n1000\n";
    // A double-clicked program file: it opens in the window, and the start ends.
    EXPECT_EQ(w.start({w.tmp / "a.frq"})->finish(0, 10000), 0);
    EXPECT_TRUE(sh("xdotool search --sync --onlyvisible --name '^.*a\\.frq - Zelt$'"));
    // -r: it opens and plays there; the later start never touched the port.
    EXPECT_EQ(w.start({"-r", w.tmp / "p.frq"})->finish(0, 10000), 0);
    EXPECT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3"), 15000)) << hexText(w.sim->received());
    EXPECT_TRUE(sh("xdotool search --sync --onlyvisible --name '^.*p\\.frq - Zelt$'"));
    EXPECT_FALSE(sh("xdotool search --onlyvisible --name '^.*a\\.frq - Zelt$'")) << "one window, not two";
    EXPECT_EQ(w.window->finish(SIGTERM, 10000), 128 + SIGTERM);
    EXPECT_TRUE(w.sim->waitForTail(hex("4E 00 53 E3 " + restHex), 5000));
}

// sigabbrev_np yields "TERM", "HUP" and "INT", which become the last part of the test names.
INSTANTIATE_TEST_SUITE_P(Table, WindowStopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(sigabbrev_np(i.param)); });

} // namespace

namespace {

TEST_F(WindowOnEmulator, ALineThatTakesNoByteHoldsTheWindowOnlyForAMoment)
{
    ASSERT_TRUE(sim->holdLine(true));
    // Queued before the command, because a modal dialog blocks its caller until it is answered.
    dialogs.queue(wxID_OK); // the communication error
    // The clock runs around the command alone: it measures how long the call keeps the GUI thread,
    // not how long the run lasts.
    const auto start = std::chrono::steady_clock::now();
    command(Menu_Run);
    const auto held = std::chrono::steady_clock::now() - start;
    std::printf("the window was held for %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
    // Each query gives up at its first stalled write (it took 8 s before).
    EXPECT_LT(held, std::chrono::seconds(3));
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    sim->holdLine(false);
}

} // namespace

namespace {

TEST_F(GuiTest, AGeneratorWhoseAdapterComesBackAfterALostLinkIsRested)
{
    auto sim = startEmulator();
    ASSERT_NE(sim, nullptr);
    // The port by a link of its own, as /dev/serial/by-id names adapters.
    const std::string byId = tmp / "usb-adapter-if00-port0";
    // The settings name the link, not the emulator's own path. The second emulator may get another
    // path and still be found under the same name.
    std::filesystem::create_symlink(sim->path(), byId);
    writeCfg("port=" + byId + "\n");
    MyFrame &f = open();
    f.editor()->SetValue("dwell 60\n1000\n");
    command(Menu_Run);
    // waitForTail gets a timeout of 0 and so only looks. The waiting is left to pumpUntil, which
    // keeps the window's events going meanwhile.
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    dialogs.queue(wxID_OK); // the link failed
    // The name goes before the emulator does, so that opening the port again by name finds nothing
    // until the link is made anew.
    std::filesystem::remove(byId);
    sim->vanish();
    ASSERT_TRUE(pumpUntil([&] { return !f.running; }, 10000));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(2), "link lost on " + byId);
    auto back = startEmulator();
    ASSERT_NE(back, nullptr);
    std::filesystem::create_symlink(back->path(), byId);
    EXPECT_TRUE(pumpUntil(
        [&] { return f.GetStatusBar()->GetStatusText(2) == "generator rested after the link came back on " + byId; },
        10000))
        << f.GetStatusBar()->GetStatusText(2);
    // Checked on the second emulator: only the one now behind the name can show that the rest was
    // sent after the link came back.
    EXPECT_TRUE(back->waitForTail(hex("78 " + restHex), 1000)) << hexText(back->received());
}

} // namespace

namespace {

/// The note of a sleep that lasted a moment: "The computer slept for 0 s; the
/// run is on Hold", or 1 or 2 s on a loaded machine, where the steps between
/// the stand-in's sleep and wake take their time.
bool sleptNote(const std::string &text)
{
    unsigned seconds = 99;
    char rest[64] = {};
    return std::sscanf(text.c_str(), "The computer slept for %u s; the run is on %63[^\n]", &seconds, rest) == 2 &&
           seconds <= 2 && std::string(rest) == "Hold";
}

TEST_F(WindowOnEmulator, ASleepPutsTheRunOnHoldAndTheUserGoesOn)
{
    PrivateLogind logind(tmp.path());
    ASSERT_TRUE(logind.ready);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address.c_str(), 1);
    frame->editor()->SetValue("dwell 60\n1000\n");
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    ASSERT_TRUE(logind.hears({"inhibit sleep delay Zelt", "inhibit sleep:idle block Zelt"}));
    const GenState playing = sim->state();
    logind.sleep();
    EXPECT_TRUE(logind.hears({"sent sleep", "release sleep delay"}));
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Hold"; }));
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    ASSERT_NE(sim->state().bDuty, playing.bDuty);
    logind.wake();
    EXPECT_TRUE(pumpUntil([&] {
        return sleptNote(frame->GetStatusBar()->GetStatusText(0).utf8_string());
    })) << frame->GetStatusBar()->GetStatusText(0);
    // The held step does not count down over what the hold said.
    pumpUntil([] { return false; }, 1200);
    EXPECT_TRUE(sleptNote(frame->GetStatusBar()->GetStatusText(0).utf8_string()))
        << frame->GetStatusBar()->GetStatusText(0);
    command(Menu_Hold);
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().statusLabel()) == "Status          : Running"; }));
    // The generator gets back what the rest took from it.
    EXPECT_TRUE(pumpUntil([&] { return sim->state().bDuty == playing.bDuty; })) << sim->state().bDuty;
    command(Menu_Stop);
    EXPECT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

struct EndCase {
    const char *program;
    bool stop; ///< the user presses Stop once the first step plays
    const char *said;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its expected
// text, not by the bytes of the struct.
void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.said;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the fixture's own.
class RunEnd : public WindowOnEmulator, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, TheStatusBarTellsAStopFromAnEnd)
{
    frame->editor()->SetValue(GetParam().program);
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    if (GetParam().stop)
        command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(Table, RunEnd,
                         ::testing::Values(EndCase{"dwell 60\n1000\n", true, "Stopped at line 2 after 0:00:00"},
                                           EndCase{"dwell 0.2\n1000\n", false, "Finished after 0:00:00"},
                                           EndCase{"dwell 1.1\n1000\n", false, "Finished after 0:00:01"}),
                         [](const ::testing::TestParamInfo<EndCase> &i) { return std::to_string(i.index); });

TEST_F(WindowOnEmulator, TheTimeAtTheEndIsTheTimeItPlayedAfterASkip)
{
    // 5 s of program; the first step skipped at once plays about 2.5 s.
    frame->editor()->SetValue("dwell 2.5\n1000 2000\n");
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    // Skipping at once leaves about 2.5 s of the 5 s, so the seconds shown may be 2 or 3 depending
    // on the delay before the skip. A 5 would be the program's length, not the time played.
    command(Menu_Skip);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    const wxString said = frame->GetStatusBar()->GetStatusText(0);
    EXPECT_TRUE(said == "Finished after 0:00:02" || said == "Finished after 0:00:03") << said;
}

TEST_F(WindowOnEmulator, SaysAtTheEndHowManyStepsTheLineMadeLate)
{
    // Three steps of 1 ms each, all expected to be late, hence the 3 in the message. Only the
    // start of the text is compared.
    frame->editor()->SetValue("dwell 0.001\n1000 2000 3000\n");
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    const wxString said = frame->GetStatusBar()->GetStatusText(0);
    EXPECT_TRUE(said.StartsWith("3 steps late on the line: ")) << said;
}

} // namespace
