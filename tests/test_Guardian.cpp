// The guardian beside each run: the generator rests whatever ends the
// runner, and a run that ends by itself leaves nothing behind.

#include "EngineFixture.h"
#include "Process.h"
#include "TempDir.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// The children of process `pid`, from every one of its threads.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> found;
    std::error_code ec;
    // Linux lists children by the thread that started them, so one thread's list may lack the
    // guardian. With ec given, a process that has gone yields an empty list and no exception.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child = 0; in >> child;)
            found.push_back(child);
    }
    return found;
}

// The process is gone, or a zombie that nobody will run again.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The name in parentheses may itself hold spaces or a parenthesis, so the last one is sought.
    // In "123 (zelt-guard) Z 1" the state stands two places after it.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Tries the condition before it looks at the clock, so it is tried at least once however short the
// time. Callers use conditions that also store what they found.
template <class F>
bool waitUntil(F &&f, int ms)
{
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!f()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is in "aaa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Gives each test its own copies of runner and guardian, a program whose first step lasts a
// minute, and an emulator on a port. The runner looks for the guardian beside itself, so a test
// can take it away without touching the built one.
class Guarded : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The guardians this test's runner leaves orphaned come to the test
        // to be reaped, as they would to init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const char *name : {"zelt-run", "zelt-guard"})
            std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/" + name, tmp / name);
        exe = tmp / "zelt-run";
        std::ofstream(tmp / "p.frq") << "dwell 60\n1000\n2000\n";
        sim = startEmulator();
        ASSERT_NE(sim, nullptr);
    }

    // The runner's guardian, once it has one.
    pid_t guardianOf(const Process &p)
    {
        // Waits for exactly one child, up to 5 seconds, and returns 0 if there is none by then.
        // The runner must be the process itself, not a shell in between.
        pid_t found = 0;
        waitUntil(
            [&] {
                const std::vector<pid_t> c = childrenOf(p.pid);
                found = c.size() == 1 ? c[0] : 0;
                return found != 0;
            },
            5000);
        return found;
    }

    // Collects every child that has ended, whichever it is. Call it only after a Process has given
    // its status, or that status is lost here.
    void reap()
    {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    TempDir tmp;
    std::string exe;
    std::unique_ptr<GenSim> sim;
};

struct Death {
    const char *name;
    int signal; // 0: the runner's own crash
};

void PrintTo(const Death &d, std::ostream *os)
{
    *os << d.name;
}

class RunnerThatDies : public Guarded, public ::testing::WithParamInterface<Death> {};

TEST_P(RunnerThatDies, LeavesTheGeneratorAtRestAndThePortFree)
{
    std::vector<std::pair<std::string, std::string>> env;
    // This makes the runner abort by itself after 700 ms, so the guardian's number has to be taken
    // before then.
    if (GetParam().signal == 0)
        env.emplace_back("ZELT_TEST_ABORT_MS", "700");
    // exec puts the runner in the shell's place, so p->pid is the runner: the signal reaches it,
    // and its child is the guardian. The limit of 0 keeps the crash from leaving a core file.
    auto p = std::make_unique<Process>("/bin/sh", std::vector<std::string>{"-c", "ulimit -c 0; exec " + exe + " --port " +
                                                                                     sim->path() + " " + tmp / "p.frq"},
                                       false, env);
    const pid_t guardian = guardianOf(*p);
    ASSERT_NE(guardian, 0);
    // The first step must be on the wire before the kill, or there would be no output to bring to
    // rest.
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    if (GetParam().signal != 0)
        kill(p->pid, GetParam().signal);
    int status = -1;
    // finish with no signal and no wait gives -1 while the runner lives. Polling it every 2 ms
    // puts the time of death taken below slightly late.
    waitUntil([&] { return (status = p->finish(0, 0)) != -1; }, 5000);
    const auto death = steady_clock::now();
    // Death by a signal is given as 128 plus its number, so SIGKILL gives 137. A killed runner
    // cannot send anything more, so the resting commands have to come from the guardian.
    EXPECT_EQ(status, 128 + (GetParam().signal != 0 ? GetParam().signal : SIGABRT));
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 2000)) << hexText(sim->received());
    // Nothing but the resting commands after the step.
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    const auto took = duration_cast<microseconds>(sim->commands().back().at - death).count();
    std::printf("resting commands on the wire %.1f ms after the runner's death\n", took / 1000.0);
    // In microseconds: the rest has to arrive within 100 ms of the death.
    EXPECT_LT(took, 100000);
    // The orphaned guardian is now the test's child and stays a zombie until it is reaped.
    EXPECT_TRUE(waitUntil([&] { reap(); return ended(guardian); }, 5000));
    // The exclusive flag of the dead runner's open is cleared.
    Process again(exe, {"--port", sim->path(), tmp / "p.frq"});
    // A port still held exclusively would refuse this open, and the step would never arrive. The
    // finish in the message runs only on failure, to end the runner before its errors are shown.
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000)) << again.finish(SIGINT) << again.err;
    EXPECT_EQ(again.finish(SIGINT), 128 + SIGINT);
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerThatDies,
                         ::testing::Values(Death{"Killed", SIGKILL}, Death{"Crashed", 0}),
                         [](const ::testing::TestParamInfo<Death> &i) { return std::string(i.param.name); });

// Killed as it starts (its identity queries, before a guardian exists), or
// together with its guardian: the next run still gets the port.
struct EarlyKill {
    const char *name;
    int afterMs;
    bool guardianToo;
};

void PrintTo(const EarlyKill &k, std::ostream *os)
{
    *os << k.name;
}

class KilledEarly : public Guarded, public ::testing::WithParamInterface<EarlyKill> {};

TEST_P(KilledEarly, LeavesThePortFreeForTheNextRun)
{
    Process p(exe, {"--port", sim->path(), tmp / "p.frq"});
    if (GetParam().guardianToo) {
        const pid_t guardian = guardianOf(p);
        ASSERT_NE(guardian, 0);
        kill(guardian, SIGKILL);
    } else {
        std::this_thread::sleep_for(milliseconds(GetParam().afterMs));
    }
    kill(p.pid, SIGKILL);
    EXPECT_EQ(p.finish(0, 5000), 128 + SIGKILL);
    reap();
    Process again(exe, {"--port", sim->path(), tmp / "p.frq"});
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000)) << again.finish(SIGINT) << again.err;
    EXPECT_EQ(again.finish(SIGINT), 128 + SIGINT) << again.err;
    EXPECT_EQ(again.err.find("busy"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Table, KilledEarly, ::testing::Values(
    EarlyKill{"After2ms", 2, false}, EarlyKill{"After10ms", 10, false}, EarlyKill{"After30ms", 30, false},
    EarlyKill{"WithItsGuardian", 0, true}),
    [](const ::testing::TestParamInfo<EarlyKill> &i) { return std::string(i.param.name); });

TEST_F(Guarded, AGuardianThatDiesMidRunIsReported)
{
    Process p(exe, {"--port", sim->path(), tmp / "p.frq"});
    const pid_t guardian = guardianOf(p);
    ASSERT_NE(guardian, 0);
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    kill(guardian, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { reap(); return ended(guardian); }, 5000));
    std::this_thread::sleep_for(milliseconds(600)); // the run looks at its link every 250 ms
    EXPECT_EQ(p.finish(SIGINT), 128 + SIGINT);
    EXPECT_EQ(count(p.err, "zelt-run: the run is no longer guarded: its guardian process ended"), 1u) << p.err;
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 2000)) << hexText(sim->received());
}

// True stops a long run with SIGINT; false lets a run of two 0.3 s steps end by itself.
class RunnerThatEnds : public Guarded, public ::testing::WithParamInterface<bool> {};

TEST_P(RunnerThatEnds, RestsTheGeneratorOnceAndLeavesNoGuardian)
{
    const bool stopped = GetParam();
    std::ofstream(tmp / "short.frq") << "dwell 0.3\n1000\n2000\n";
    Process p(exe, {"--port", sim->path(), tmp / (stopped ? "p.frq" : "short.frq")});
    const pid_t guardian = guardianOf(p);
    ASSERT_NE(guardian, 0);
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p.finish(stopped ? SIGINT : 0, 10000), stopped ? 128 + SIGINT : 0) << p.err;
    // The runner reaped it before it ended: not even a zombie is left.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(guardian)));
    // The guardian has gone, so nothing more can come; what the line still
    // carried has arrived once the emulator has taken it.
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 2000));
    std::this_thread::sleep_for(milliseconds(100));
    // One rest and no more: the runner sends it, and the guardian must not repeat it after an
    // orderly end.
    EXPECT_EQ(count(hexText(sim->received()), restHex), 1u) << hexText(sim->received());
    EXPECT_EQ(p.err.find("guardian"), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerThatEnds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Stopped" : "Ended"; });

TEST_F(Guarded, AMissingGuardianIsSaidAndTheRunGoesOn)
{
    std::filesystem::remove(tmp / "zelt-guard");
    std::ofstream(tmp / "short.frq") << "dwell 0.05\n1000\n";
    Process p(exe, {"--port", sim->path(), tmp / "short.frq"});
    EXPECT_EQ(p.finish(0, 10000), 0);
    EXPECT_NE(p.err.find("zelt-run: no guardian: the guardian program zelt-guard is missing\n"), std::string::npos)
        << p.err;
    // Without a guardian the runner still rests the generator at its own end.
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 2000));
}

TEST_F(Guarded, TheBuiltInEmulatorNeedsNone)
{
    Process p(exe, {"--port", "emulator", tmp / "p.frq"});
    // The first line of output shows that the run has begun; before it, an empty list of children
    // would prove nothing.
    ASSERT_EQ(p.line(), "Chan A frequency:  ");
    EXPECT_TRUE(childrenOf(p.pid).empty());
    EXPECT_EQ(p.finish(SIGINT), 128 + SIGINT);
}

TEST_F(Guarded, AHeldUpRunGoesOnAtItsPaceAndSaysSo)
{
    std::string text = "dwell 0.4\n";
    for (int i = 0; i < 8; ++i)
        text += i % 2 == 0 ? "1000\n" : "2000\n";
    std::ofstream(tmp / "steps.frq") << text;
    // Stopped as a user's Ctrl+Z stops a job: on its own, not in the test run's group.
    Process p(exe, {"--port", sim->path(), tmp / "steps.frq"}, false, {}, false, true);
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 53 E3"), 5000)); // the second step
    kill(p.pid, SIGSTOP);
    std::this_thread::sleep_for(seconds(3));
    const auto resumed = steady_clock::now();
    kill(p.pid, SIGCONT);
    EXPECT_EQ(p.finish(0, 15000), 0) << p.err;
    // Each step after the stop still dwells its 400 ms: no burst of the
    // steps that were due meanwhile.
    std::vector<steady_clock::time_point> after;
    // The program's steps that had gone out when it was stopped: all had
    // arrived in the three seconds it stood still, however loaded the machine.
    unsigned stepsBefore = 0;
    for (const GenCommand &c : sim->commands()) {
        if (c.bytes[0] == 'N' && c.at > resumed)
            after.push_back(c.at);
        else if (c.bytes[0] == 'N' && c.bytes != hex("4E 00 00 00"))
            ++stepsBefore;
    }
    ASSERT_GE(after.size(), 3u);
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_GT(after[i] - after[i - 1], milliseconds(200)) << i; // a burst would be a few ms apart
    double seconds = 0;
    unsigned line = 0;
    const std::size_t at = p.err.find("zelt-run: the run was held up for ");
    ASSERT_NE(at, std::string::npos) << p.err;
    ASSERT_EQ(std::sscanf(p.err.c_str() + at, "zelt-run: the run was held up for %lf s; it went on from line %u",
                          &seconds, &line),
              2)
        << p.err;
    EXPECT_GE(seconds, 2.5) << p.err;
    EXPECT_LE(seconds, 3.5) << p.err;
    // The step playing when it was stopped, or the next: step k is on line k + 1.
    EXPECT_GE(line, stepsBefore + 1) << stepsBefore << " steps before\n" << p.err;
    EXPECT_LE(line, stepsBefore + 2) << stepsBefore << " steps before\n" << p.err;
    EXPECT_NE(p.err.find("zelt-run: the run was held up once, for "), std::string::npos) << p.err;
}

} // namespace
