// The headless runner as a user starts it, from its own folder.

#include "EngineFixture.h"
#include "Expectations.h"
#include "Process.h"
#include "run/Timeline.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

/// The emulator that runs the cross-built tests (qemu-user), or null: a few
/// signals cannot reach a program through it.
const char *underEmulator()
{
    return std::getenv("ZELT_EMULATOR");
}

// Starts the real runner as a child process and plays to an emulated generator, whose received
// bytes show what went out on the line.
class ZeltRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A copy of the program in a folder of its own, so that no zelt.cfg
        // of the build or of another test is seen.
        exe = tmp / "zelt-run";
        for (const char *name : {"zelt-run", "zelt-guard"})
            std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/" + name, tmp / name);
        sim = startEmulator();
        // A fatal failure here keeps the test body from running, so the tests may use sim without
        // a check.
        ASSERT_NE(sim, nullptr);
    }

    // Writes the text byte for byte and returns the file's path. The stream is a temporary, closed
    // at the end of its statement, so the file is complete before a runner opens it. A second call
    // overwrites the same file.
    std::string program(const std::string &text)
    {
        const std::string path = tmp / "program.frq";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Declared first and so destroyed last: the folder outlives the emulator.
    TempDir tmp;
    std::string exe;
    std::unique_ptr<GenSim> sim;
};

TEST_F(ZeltRun, CheckGivesTheEstimate)
{
    Process p(exe, {"--check", program("dwell 2\n1000 2000")});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.out, "OK\nestimated run time: 0h0m4s\n");
}

TEST_F(ZeltRun, CheckSaysWhenTheTimeCannotBeKnown)
{
    Process p(exe, {"--check", program("cdwell 5\n1000")});
    EXPECT_EQ(p.finish(), 0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the sentence open.
    EXPECT_EQ(p.out.rfind("OK\nthe run time cannot be known", 0), 0u) << p.out;
}

TEST_F(ZeltRun, CheckPrintsTheWholeError)
{
    Process p(exe, {"--check", "--port", sim->path(), program("1000\nfoo")});
    // A mistake in the program gives status 1; wrong arguments, unusable files and link failures
    // give 2, and a generator that does not answer gives 3.
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, "ERROR: foo\nnear line 2:\n   foo\n");
    EXPECT_EQ(p.out, "");
}

TEST_F(ZeltRun, PlaysOnThePortOfTheSettingsFile)
{
    // The port line before the section counts. If the one under [Other] won, the run would fail,
    // as /dev/null is not a serial port.
    std::ofstream(tmp / "zelt.cfg") << "filename=x.frq\nport=" << sim->path() << "\n[Other]\nport=/dev/null\n";
    Process p(exe, {program("dwell 0.3\n1000")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    // The emulator takes bytes on its own thread, so the end of the process does not mean that the
    // last ones have been recorded; wait for the resting commands before comparing.
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
    // Each text is looked for on its own, with its line end, so the order of the lines is not
    // checked here.
    for (const char *line : {"Chan A wave     : square", "Status          : running", "Chan A frequency: 1000.00 HZ",
                             "Time       total: 0h0m0s       remaining: 0h0m0s", "Status          : stopped"})
        EXPECT_NE(p.out.find(std::string(line) + "\n"), std::string::npos) << line << "\nin:\n" << p.out;
    const std::string bytes = hexText(sim->received());
    EXPECT_NE(bytes.find("4E 00 29 F1 " + restHex), std::string::npos) << bytes;
}

TEST_F(ZeltRun, GoesOnWhenNoGeneratorAnswers)
{
    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    // Replaces the fixture's emulator, so the port path has to be read from sim after this line.
    sim = startEmulator(silent);
    Process p(exe, {"--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 3); // a script can tell that nothing was played
    EXPECT_EQ(p.err, "zelt-run: Can't communicate with generator\n");
    EXPECT_NE(p.out.find("Status          : stopped\n"), std::string::npos);
}

TEST_F(ZeltRun, RestPutsTheGeneratorAtRestAndEnds)
{
    Process p(exe, {"--rest", "--port", sim->path()});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "zelt-run: the generator on " + sim->path() + " is at rest\n");
    // Asked who it is, then the resting commands, and nothing played.
    EXPECT_EQ(hexText(sim->received()), resetHex + " 78 " + restHex);

    GenSimOptions silent;
    silent.reply = GenSimOptions::Reply::silent;
    sim = startEmulator(silent);
    Process none(exe, {"--rest", "--port", sim->path()});
    EXPECT_EQ(none.finish(), 3);
    EXPECT_EQ(none.err, "zelt-run: no generator answered on " + sim->path() + "\n");
    EXPECT_EQ(hexText(sim->received()).find(restHex), std::string::npos) << "rested what did not answer";
}

TEST_F(ZeltRun, AGeneratorThatAnswersOnlyTheRunsOwnQueryIsPlayed)
{
    // The runner's first query goes unanswered; the engine's own is answered.
    GenSimOptions late;
    // One query left unanswered is enough to print the message, yet the run goes on, and an answer
    // to the next query makes it a success.
    late.silentFirst = 1;
    sim = startEmulator(late);
    Process p(exe, {"--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "zelt-run: Can't communicate with generator\n");
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

TEST_F(ZeltRun, AGeneratorGoneBeforeTheRunsOwnQueryIsNoSuccess)
{
    GenSimOptions once;
    // The reverse of the case above: the runner's first query is answered and the engine's is not,
    // so the status is 3 and no frequency word may appear.
    once.answerAtMost = 1;
    sim = startEmulator(once);
    Process p(exe, {"--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 3);
    EXPECT_NE(p.err.find("zelt-run: Can't communicate with generator\n"), std::string::npos) << p.err;
    EXPECT_EQ(hexText(sim->received()).find("4E 00 29 F1"), std::string::npos);
}

// The parameter is true when the line stops before the runner starts and false when it stops
// during the first step.
class LineThatTakesNoByte : public ZeltRun, public ::testing::WithParamInterface<bool> {};

TEST_P(LineThatTakesNoByte, IsALinkFailureInTheSameWordsBeforeAndDuringTheRun)
{
    const bool beforeRun = GetParam();
    if (beforeRun) {
        ASSERT_TRUE(sim->holdLine(true));
    }
    // A step long enough to stop the line in; a Skip-free program of two steps.
    Process p(exe, {"--port", sim->path(), program("dwell 0.3\n1000\n2000")});
    if (!beforeRun) {
        // The first step lasts 300 ms. The line has to be held within that time, so that the write
        // for 2000 Hz is the one that stalls.
        ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
        ASSERT_TRUE(sim->holdLine(true));
    }
    const auto start = std::chrono::steady_clock::now();
    // The first argument is a signal to send, with 0 for none, and the second the longest wait in
    // milliseconds; a process still running after it gives -1.
    EXPECT_EQ(p.finish(0, 20000), 2);
    EXPECT_EQ(p.err, "zelt-run: the generator link failed: Connection timed out\n");
    if (beforeRun) { // one query, given up at the first stalled write
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    sim->holdLine(false);
}

INSTANTIATE_TEST_SUITE_P(Table, LineThatTakesNoByte, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Before" : "During"; });

TEST_F(ZeltRun, TheProgramsOwnWordsCannotSteerTheTerminal)
{
    const std::string file = program("1000\nfoo\033]0;pwned\007\n");
    // A run, a check and a plan print the program's error alike.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--port", sim->path(), file},
                                                 std::vector<std::string>{"--check", "--port", sim->path(), file},
                                                 std::vector<std::string>{"--plan", file}}) {
        SCOPED_TRACE(args.front());
        Process p(exe, args);
        EXPECT_EQ(p.finish(), 1);
        EXPECT_EQ(p.err, "ERROR: foo\\x1B]0;pwned\\x07\nnear line 2:\n   foo\\x1B]0;pwned\\x07\n");
    }
}

// Declared ahead of its definition further down, because the next test already needs it.
std::unique_ptr<Process> shell(const std::string &exe, std::string command);

class SignalThatDumpsCore : public ZeltRun, public ::testing::WithParamInterface<int> {};

TEST_P(SignalThatDumpsCore, RestsTheGeneratorThenEndsAsTheSignalWould)
{
    // qemu-user takes a SIGSEGV or SIGBUS for a fault of its own at times,
    // even one that another process sent.
    if ((GetParam() == SIGSEGV || GetParam() == SIGBUS) && underEmulator())
        GTEST_SKIP() << sigabbrev_np(GetParam()) << " from outside is not delivered surely under " << underEmulator();
    // No core file is left behind by the test.
    auto p = shell(exe, "ulimit -c 0; exec RUN --port " + sim->path() + " " + program("dwell 60\n1000\n2000"));
    ASSERT_EQ(p->line(), "Chan A frequency:  ");
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p->finish(GetParam(), 5000), 128 + GetParam());
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

INSTANTIATE_TEST_SUITE_P(Table, SignalThatDumpsCore, ::testing::Values(SIGABRT, SIGBUS, SIGSYS, SIGTRAP, SIGSEGV),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(sigabbrev_np(i.param)); });

TEST_F(ZeltRun, AStopSignalEndsTheRunAtRest)
{
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_EQ(p.line(), "Chan A frequency:  "); // the run has begun
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p.finish(SIGTERM, 2000), 128 + SIGTERM); // as shells expect of a run a signal ended
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
    const std::string bytes = hexText(sim->received());
    // Each byte takes three characters with its space, so the four bytes of the word add 12 to the
    // length of the resting text. This pins the exact end of the traffic.
    EXPECT_EQ(bytes.substr(bytes.size() - restHex.size() - 12), "4E 00 29 F1 " + restHex);
}

struct ExitCase {
    const char *name;
    std::vector<std::string> args; // "PROGRAM" stands for a valid program file
    int status;
    const char *err;
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZeltRunExit : public ZeltRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ZeltRunExit, SaysWhatIsWrong)
{
    std::vector<std::string> args = GetParam().args;
    for (std::string &a : args) {
        if (a == "PROGRAM")
            a = program("1000");
        if (a == "BAD")
            a = program("dwell 0.01\n1000\nfoo");
        // The length is given because a plain C string would end at the NUL: 8 + 5 + 1 + 1 + 5 =
        // 20 bytes, counting the line ends.
        if (a == "NUL")
            a = program(std::string("dwell 1\n1000\n\0\n2000\n", 20));
        // Searched for inside the argument, not compared as a whole, so that the form
        // --port=EMULATOR works too.
        if (const std::size_t at = a.find("EMULATOR"); at != std::string::npos)
            a.replace(at, 8, sim->path());
    }
    Process p(exe, args);
    EXPECT_EQ(p.finish(), GetParam().status);
    EXPECT_NE(p.err.find(GetParam().err), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ZeltRunExit, ::testing::Values(
    ExitCase{"NoFile", {}, 2, "no program file given"},
    ExitCase{"MissingFile", {"/nonexistent/program.frq"}, 2, "cannot open /nonexistent/program.frq: No such file"},
    ExitCase{"UnknownOption", {"--fast", "PROGRAM"}, 2, "unexpected argument: --fast"},
    ExitCase{"NoPort", {"PROGRAM"}, 2, "no port: give --port NAME"},
    ExitCase{"MissingPort", {"--port", "/dev/zelt-none", "PROGRAM"}, 2,
             "cannot open the port /dev/zelt-none: No such file or directory"},
    ExitCase{"NotAPort", {"--port", "/dev/full", "PROGRAM"}, 2, "Inappropriate ioctl for device"},
    ExitCase{"ProgramError", {"--port", "EMULATOR", "BAD"}, 1, "ERROR: foo\nnear line 3:"},
    ExitCase{"EmptyPort", {"--port", "", "PROGRAM"}, 2, "zelt-run: the port name given with --port is empty"},
    ExitCase{"CheckAFolder", {"--check", "/tmp"}, 2, "zelt-run: cannot open /tmp: Is a directory"},
    ExitCase{"CheckADevice", {"--check", "/dev/zero"}, 2, "zelt-run: cannot open /dev/zero: not a regular file"},
    ExitCase{"PlayANulByte", {"--port", "EMULATOR", "NUL"}, 2, "holds a NUL byte on line 3"},
    ExitCase{"PortTwice", {"--port", "EMULATOR", "--port", "EMULATOR", "PROGRAM"}, 2, "--port is given twice"},
    ExitCase{"LogTwice", {"--port", "EMULATOR", "--log", "/tmp/a", "--log", "/tmp/b", "PROGRAM"}, 2,
             "--log is given twice"},
    ExitCase{"CheckTwice", {"--check", "--check", "PROGRAM"}, 2, "--check is given twice"},
    ExitCase{"TwoFiles", {"--check", "PROGRAM", "PROGRAM"}, 2, "unexpected argument: "},
    ExitCase{"NoValue", {"PROGRAM", "--port"}, 2, "--port needs a value"},
    ExitCase{"OptionsEnd", {"--port=EMULATOR", "--", "--fast"}, 2, "cannot open --fast: No such file"},
    ExitCase{"RestAProgram", {"--rest", "--port", "EMULATOR", "PROGRAM"}, 2, "(--rest plays no program)"},
    ExitCase{"RestAndServe", {"--rest", "--serve", "0"}, 2, "--rest goes with --port alone"},
    ExitCase{"RestAMissingPort", {"--rest", "--port", "/dev/zelt-none"}, 2,
             "cannot open the port /dev/zelt-none: No such file or directory"}));

} // namespace

namespace {

TEST_F(ZeltRun, AnArgumentErrorIsSaidInTwoLinesNotTheWholeHelp)
{
    Process p(exe, {"--fast", program("1000")});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_EQ(p.err, "zelt-run: unexpected argument: --fast\nTry 'zelt-run --help' for the options.\n");
}

TEST_F(ZeltRun, CheckSaysWhenTheEstimateIsTooLargeToCount)
{
    // One sweep has about 4.3e18 steps. At 2147480 s each that is about 9.2e24 s, far beyond a
    // signed 64-bit count, which ends near 9.2e18, so the sum has to be caught and not wrapped.
    const std::string endless = "sweep 0 4294967295 0.000000001\n";
    Process p(exe, {"--check", program("dwell 2147480\n" + endless + endless)});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.out, "OK\nestimated run time: too long to count\n");
}

} // namespace

namespace {

// A program that prints far more than a pipe holds, then plays.
std::string chatty(const std::string &then)
{
    std::string text;
    // The runner turns each line into a status line of about 28 bytes, some 83 KB in all, while a
    // Linux pipe holds 64 KiB by default.
    for (int i = 1; i <= 3000; ++i)
        text += "print line " + std::to_string(i) + "\n";
    return text + then;
}

TEST_F(ZeltRun, AReaderThatStopsReadingNeverHoldsUpTheGenerator)
{
    // Nothing reads the runner's output until the generator is at rest.
    Process p(exe, {"--port", sim->path(), program(chatty("dwell 0.05\n1000\n2000\n"))});
    // Both steps and the resting commands must have gone out in a row although the output pipe is
    // full and unread.
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 4E 00 53 E3 " + restHex), 10000)) << hexText(sim->received());
    // Then the reader reads, and gets every line in order.
    EXPECT_EQ(p.finish(), 0) << p.err;
    // Carried from one match to the next, so the search never goes back and the lines have to
    // appear in their order.
    std::size_t at = 0;
    for (int i = 1; i <= 3000; ++i) {
        at = p.out.find("Status          : line " + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << "line " << i;
    }
    EXPECT_NE(p.out.find("Status          : stopped\n", at), std::string::npos);
}

TEST_F(ZeltRun, AStopSignalRestsTheGeneratorWhileNobodyReads)
{
    Process p(exe, {"--port", sim->path(), program(chatty("dwell 60\n1000\n"))});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    // Sent with kill() and not with finish(), which would start reading the output and so undo the
    // condition under test.
    kill(p.pid, SIGINT);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 5000));
    // The emulator stamps its commands with the steady clock as well, so the two times can be
    // subtracted.
    const double ms = std::chrono::duration<double, std::milli>(sim->commands().back().at - t0).count();
    EXPECT_LT(ms, 1000); // about 1 ms on an idle machine
    // The lines still waiting for their reader are given up on a second signal.
    EXPECT_EQ(p.finish(SIGTERM, 5000), 128 + SIGINT);
}

TEST_F(ZeltRun, ASecondStopSignalGivesUpTheUnreadLines)
{
    Process p(exe, {"--port", sim->path(), program(chatty("dwell 60\n1000\n"))});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    kill(p.pid, SIGINT);
    kill(p.pid, SIGTERM); // may come before the run has ended
    // Nobody reads the output, yet the runner ends.
    int status = -1;
    // Polls for up to 1000 times 5 ms, 5 seconds. finish() would read the pipe, and the runner has
    // to end without that.
    for (int i = 0; i < 1000 && status == -1; ++i) {
        int st = 0;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else
            usleep(5000);
    }
    // Once waitpid has collected the child, its number may go to another process, so it must not
    // be signalled or waited for again.
    if (status != -1)
        p.pid = -1; // reaped here
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000));
}

class StopSignal : public ZeltRun, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, RestsTheGenerator)
{
    // qemu-user keeps the host's last real-time signal for itself.
    if (GetParam() == SIGRTMAX && underEmulator())
        GTEST_SKIP() << "SIGRTMAX is not delivered under " << underEmulator();
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p.finish(GetParam(), 5000), 128 + GetParam());
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

// Every signal that would end the process by default and can be caught.
INSTANTIATE_TEST_SUITE_P(Table, StopSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                           SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN, SIGRTMAX));

TEST_F(ZeltRun, AnOutsideSignalCannotEndTheWaitForTheRun)
{
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    // By default both of these signals end a process, so the runner has to block, ignore or handle
    // them to survive.
    kill(p.pid, SIGUSR1);
    kill(p.pid, SIGUSR2);
    // Still playing, and still listening for Stop.
    EXPECT_EQ(p.finish(0, 300), -1);
    // The earlier signals must not show in the status, which names the SIGINT that really stopped
    // the run.
    EXPECT_EQ(p.finish(SIGINT, 5000), 128 + SIGINT);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

TEST_F(ZeltRun, VerboseSaysWhichSchedulingItGot)
{
    Process p(exe, {"-v", "--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    const bool realtime = p.err.find("zelt-run: scheduling: real-time (SCHED_FIFO, priority 10") != std::string::npos;
    const bool normal = p.err.find("zelt-run: scheduling: normal (real-time refused: ") != std::string::npos;
    // Whether real-time scheduling is granted depends on the machine and the user's rights, so
    // either message will do, but exactly one of them must appear.
    EXPECT_TRUE(realtime != normal) << p.err;
}

} // namespace

namespace {

struct ModelCheck {
    const char *name;
    std::vector<std::string> model;
    int status;
    const char *err;
};

void PrintTo(const ModelCheck &c, std::ostream *os)
{
    *os << c.name;
}

class CheckAgainstAModel : public ZeltRun, public ::testing::WithParamInterface<ModelCheck> {};

TEST_P(CheckAgainstAModel, UsesThatGeneratorsLimits)
{
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), GetParam().model.begin(), GetParam().model.end());
    // 2 MHz divides the table: model 2 with clock digit 1 refuses it, while the same model with
    // clock digit 2, and model 4, accept it.
    args.push_back(program("2000000"));
    Process p(exe, args);
    EXPECT_EQ(p.finish(), GetParam().status);
    EXPECT_NE(p.err.find(GetParam().err), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckAgainstAModel, ::testing::Values(
    ModelCheck{"Model2", {"--model", "2", "--clock-a", "1", "--clock-b", "0"}, 1,
               "ERROR: Frequency out of range\nnear line 1:\n   2000000"},
    ModelCheck{"Model2FastClock", {"--model", "2", "--clock-a", "2", "--clock-b", "0"}, 0, ""},
    ModelCheck{"Model4", {"--model", "4", "--clock-a", "1", "--clock-b", "0"}, 0, ""},
    ModelCheck{"NoGeneratorSaysWhichLimits", {}, 0,
               "no generator answered: checked against the limits that hold with no generator (channel A up to 72000000 Hz"},
    ModelCheck{"IncompleteModel", {"--model", "2"}, 2, "--model, --clock-a and --clock-b go together"},
    ModelCheck{"NotADigit", {"--model", "x", "--clock-a", "1", "--clock-b", "0"}, 2,
               "--model takes a model digit from 1 to 4"},
    ModelCheck{"NoSuchModel", {"--model", "9", "--clock-a", "1", "--clock-b", "0"}, 2,
               "--model takes a model digit from 1 to 4"},
    ModelCheck{"ModelZero", {"--model", "0", "--clock-a", "1", "--clock-b", "0"}, 2,
               "--model takes a model digit from 1 to 4"},
    ModelCheck{"NoSuchClock", {"--model", "2", "--clock-a", "3", "--clock-b", "0"}, 2,
               "--clock-a takes a clock digit from 0 to 2"},
    ModelCheck{"ValueAfterEquals", {"--model=4", "--clock-a=1", "--clock-b=0"}, 0, ""}));

// What the check cannot see but a dry run reaches fails the check, with the
// error and its line as the run would say them, and no OK.
TEST_F(ZeltRun, CheckFailsAProgramThatWouldFailAsItPlays)
{
    Process p(exe, {"--check", "--model", "2", "--clock-a", "1", "--clock-b", "0",
                    program("dwell 5\n1000\ngoto nowhere\n")});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("ERROR: label does not exist\nnear line 3:\n   goto nowhere"), std::string::npos) << p.err;
}

} // namespace

namespace {

// Returns the whole file, or an empty string if it cannot be opened.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ZeltRun, PlanPrintsTheStepsWithoutAnyPort)
{
    Process p(exe, {"--plan", program("dwell 0.5\n1000\nduty 25\nprogram b\n300\npause 0.25")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.out, "t_ms,channel,frequency_hz,duty_pct,wave,line\n"
                     "0,A,0,50,square,0\n"
                     "1,B,0,50,square,0\n"
                     "1,A,1000,50,square,2\n"
                     "501,A,0,25,square,4\n"
                     "501,B,300,50,square,5\n"
                     "1001,B,0,0,low,6\n"
                     "1251,B,300,50,square,6\n"
                     "1251,A,0,25,square,0\n"
                     "1251,B,0,0,low,0\n");
    EXPECT_EQ(p.err, "");
    // The fixture's emulator is running, but the runner was never told its port.
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(ZeltRun, PlanOfAnEndlessProgramSaysWhereItStops)
{
    Process p(exe, {"--plan", program("label a\n1000\ngoto a")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "zelt-run: the plan stops early: only the first 60 minutes are shown: the program runs longer\n");
    // The resting rows belong to no line, wherever the run stopped.
    EXPECT_EQ(p.out.substr(p.out.rfind('\n', p.out.size() - 2) + 1), "3600000,B,0,0,low,0\n");
}

TEST_F(ZeltRun, PlanOfAWrongProgramGivesTheErrorAndTheHeaderAlone)
{
    Process p(exe, {"--plan", "--model", "2", "--clock-a", "1", "--clock-b", "0", program("2000000")});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, "ERROR: Frequency out of range\nnear line 1:\n   2000000\n");
    EXPECT_EQ(p.out, std::string(timelineCsvHeader) + "\n") << "as --log writes for it";
}

TEST_F(ZeltRun, LogWritesTheStepsWhenTheyWentOut)
{
    const std::string log = tmp / "sent.csv";
    Process p(exe, {"--port", sim->path(), "--log", log, program("dwell 0.2\n1000 2000\n")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    std::istringstream rows(slurp(log));
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "t_ms,channel,frequency_hz,duty_pct,wave,line");
    std::vector<std::string> steps;
    std::vector<long> times;
    while (std::getline(rows, row)) {
        const std::size_t comma = row.find(',');
        // The time differs from run to run, so it is split off at the first comma and the rest of
        // the row is compared exactly.
        times.push_back(std::stol(row.substr(0, comma)));
        steps.push_back(row.substr(comma + 1));
    }
    // The plan's steps, at the real times they were sent.
    EXPECT_EQ(steps, (std::vector<std::string>{"A,0,50,square,0", "B,0,50,square,0", "A,1000,50,square,2",
                                               "A,2000,50,square,2", "A,0,50,square,0", "B,0,0,low,0"}));
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(times.size(), 6u);
    // Only a lower bound with 10 ms of slack: a loaded machine may send later, but a step must not
    // be cut short.
    EXPECT_GE(times[3] - times[2], 190); // a dwell of 200 ms between them
    EXPECT_GE(times[4] - times[3], 190);
    EXPECT_EQ(p.err, ""); // no progress line: stderr is no terminal
}

TEST_F(ZeltRun, BothEmulatorsPlayASlowLineAtTheLinesOwnPace)
{
    // 301 steps of 10 bytes (5.2 ms on the line) that dwell 1 ms each.
    const std::string file = program("dwell 0.001\nvgate 1 0 50\nsweep 1000 1300 1\n");
    const double lineMs = 301 * 10 * platform::serial::byteNs / 1e6;
    auto lastSent = [&](const std::string &port) {
        const std::string log = tmp / "sent.csv";
        Process p(exe, {"--port", port, "--log", log, file});
        EXPECT_EQ(p.finish(0, 30000), 0) << p.err;
        EXPECT_NE(p.err.find("301 steps were late on the line, by 1266.6 ms in all"), std::string::npos) << p.err;
        long last = 0;
        std::istringstream rows(slurp(log));
        for (std::string row; std::getline(rows, row);)
            if (row.size() > 2 && row.compare(row.size() - 2, 2, ",0") != 0 && row[0] != 't')
                last = std::stol(row.substr(0, row.find(',')));
        return static_cast<double>(last);
    };
    // Neither gets ahead of the line; that the built-in one is not slower
    // than it is shown on the engine's own clock (EngineTest), not here.
    EXPECT_GE(lastSent(sim->path()), lineMs * 0.95);
    EXPECT_GE(lastSent("emulator"), lineMs * 0.95);
}

TEST_F(ZeltRun, TheBuiltInEmulatorPlaysThePlanWithNoPortAtAll)
{
    const std::string text = "dwell 0.05\n1000\nduty 25\nprogram b\n300\n";
    // The plan is finished before program() is called again, which rewrites the same file with the
    // same text.
    Process plan(exe, {"--plan", program(text)});
    ASSERT_EQ(plan.finish(), 0) << plan.err;
    const std::string log = tmp / "sent.csv";
    Process p(exe, {"--port", "emulator", "--log", log, program(text)});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "");
    // The same steps as the plan, at the times they were sent.
    EXPECT_EQ(stepsWithoutTimes(slurp(log)), stepsWithoutTimes(plan.out));
    // The word "emulator" picks the generator built into the runner, not the one the fixture
    // started on a port.
    EXPECT_TRUE(sim->received().empty()) << "no serial port was touched";
}

TEST_F(ZeltRun, ALogThatCannotBeWrittenIsRefusedBeforeTheRun)
{
    Process p(exe, {"--port", sim->path(), "--log", "/nonexistent/sent.csv", program("1000")});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_EQ(p.err, "zelt-run: cannot write the log /nonexistent/sent.csv: No such file or directory\n");
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(ZeltRun, ATerminalGetsAProgressLineAndStdoutStaysTheSame)
{
    const std::string text = program("dwell 1.5\n1000\n2000\n");
    Process plain(exe, {"--port", sim->path(), text});
    ASSERT_EQ(plain.finish(), 0) << plain.err;
    Process p(exe, {"--port", sim->path(), text}, true);
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.out, plain.out);
    // Every quarter of a second: some fall within the first step.
    EXPECT_TRUE(p.err.find("\r0h0m0s / 0h0m3s  line 2  A 1000.00 Hz\033[K") != std::string::npos ||
                p.err.find("\r0h0m1s / 0h0m3s  line 2  A 1000.00 Hz\033[K") != std::string::npos)
        << p.err;
    EXPECT_EQ(p.err.substr(p.err.size() - 4), "\r\033[K"); // cleared at the end
    // Both on one terminal: a display line never starts on the progress line's row.
    Process both("/bin/sh", {"-c", "exec \"$0\" \"$@\" 1>&2", exe, "--port", sim->path(), text}, true);
    EXPECT_EQ(both.finish(), 0) << both.err;
    std::size_t lines = 0;
    for (std::size_t at = both.err.find("Chan A frequency"); at != std::string::npos;
         at = both.err.find("Chan A frequency", at + 1), ++lines) {
        const std::string before = both.err.substr(0, at);
        const bool ownRow = before.empty() || before.back() == '\n' ||
                            (before.size() >= 4 && before.compare(before.size() - 4, 4, "\r\033[K") == 0);
        EXPECT_TRUE(ownRow) << ::testing::PrintToString(before.substr(before.size() > 60 ? before.size() - 60 : 0));
    }
    EXPECT_GE(lines, 3u);
    EXPECT_NE(both.err.find(" A 1000.00 Hz\033[K"), std::string::npos) << "a progress line was shown";
}

} // namespace

namespace {

// ---- Output that must arrive, files that must survive ----

/// Runs `command` in a shell, with `RUN` standing for the runner.
std::unique_ptr<Process> shell(const std::string &exe, std::string command)
{
    for (std::size_t at; (at = command.find("RUN")) != std::string::npos;)
        command.replace(at, 3, exe);
    // The command goes to the shell as one argument, so its redirections, limits and comments are
    // handled there.
    return std::make_unique<Process>("/bin/sh", std::vector<std::string>{"-c", command});
}

struct OutputCase {
    const char *name;
    const char *command; // PROGRAM: a valid program file
    const char *err;
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class OutputThatCannotArrive : public ZeltRun, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputThatCannotArrive, IsAnError)
{
    std::string command = GetParam().command;
    // Needs the word to be in the command, as replace() throws when find() has found nothing. That
    // is why the help and version cases carry it in a shell comment.
    command.replace(command.find("PROGRAM"), 7, program("dwell 0.01\n1000"));
    if (const std::size_t at = command.find("EMULATOR"); at != std::string::npos)
        command.replace(at, 8, sim->path());
    auto p = shell(exe, command);
    EXPECT_EQ(p->finish(), 2);
    EXPECT_EQ(p->err, GetParam().err);
}

// Writes to /dev/full fail as on a full disk, and >&- starts the runner with its standard output
// closed. Even a check, plan or run that went well must then end with 2, so that a script does not
// take lost output for success.
INSTANTIATE_TEST_SUITE_P(Table, OutputThatCannotArrive, ::testing::Values(
    OutputCase{"CheckToAFullDisk", "RUN --check --model 2 --clock-a 1 --clock-b 0 PROGRAM >/dev/full",
               "zelt-run: cannot write the output: No space left on device\n"},
    OutputCase{"PlanToAFullDisk", "RUN --plan PROGRAM >/dev/full",
               "zelt-run: cannot write the output: No space left on device\n"},
    OutputCase{"HelpToAClosedOutput", "RUN --help >&- # PROGRAM", "zelt-run: cannot write the output: Bad file descriptor\n"},
    OutputCase{"RunToAFullDisk", "RUN --port EMULATOR PROGRAM >/dev/full",
               "zelt-run: cannot write the output: No space left on device\n"},
    OutputCase{"VersionToAFullDisk", "RUN --version >/dev/full # PROGRAM",
               "zelt-run: cannot write the output: No space left on device\n"}));

class LogOnADevice : public ZeltRun, public ::testing::WithParamInterface<const char *> {};

// The refusal has to come before the port is used at all: the emulator must not have received even
// the runner's first query.
TEST_P(LogOnADevice, IsRefusedBeforeAnyByteGoesOut)
{
    // The generator's own port would take the rows as commands.
    const std::string log = std::string(GetParam()) == "PORT" ? sim->path() : GetParam();
    Process p(exe, {"--port", sim->path(), "--log", log, program("dwell 0.01\n1000\n")});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_EQ(p.err, "zelt-run: cannot write the log " + log + ": it is a device, not a file\n");
    EXPECT_TRUE(sim->received().empty()) << hexText(sim->received());
}

INSTANTIATE_TEST_SUITE_P(Table, LogOnADevice, ::testing::Values("PORT", "/dev/null", "/dev/full"));

TEST_F(ZeltRun, ALogPastTheFileSizeLimitIsReportedAndTheGeneratorRests)
{
    std::string text = "dwell 0.001\n";
    // At more than 20 bytes a row, 600 rows come to well over 8192 bytes, so the limit is met
    // while the run is under way.
    for (int i = 0; i < 600; ++i)
        text += std::to_string(1000 + i) + "\n";
    const std::string log = tmp / "sent.csv";
    auto p = shell(exe, "ulimit -f 8; exec RUN --port " + sim->path() + " --log " + log + " " + program(text));
    EXPECT_EQ(p->finish(), 2); // SIGXFSZ would have ended it at once
    // Steps of 1 ms are late on the line, and the runner says so first.
    const std::string logError = "zelt-run: cannot write the log " + log + ": File too large\n";
    EXPECT_EQ(p->err.substr(0, 24), "zelt-run: 600 steps were") << p->err;
    // Compares the end of the output with the expected message. The smaller of the two lengths
    // keeps the subtraction from wrapping when the output is shorter than the message.
    EXPECT_EQ(p->err.substr(p->err.size() - std::min(p->err.size(), logError.size())), logError) << p->err;
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
    EXPECT_LE(std::filesystem::file_size(log), 8192u); // the shell's blocks: 512 or 1024 bytes
}

class LogNamingTheProgram : public ZeltRun, public ::testing::WithParamInterface<const char *> {};

// Four ways to name one file. Comparing the spelling of the paths would find the first alone, and
// a hard link has no path in common with the program, so the files themselves have to be compared.
TEST_P(LogNamingTheProgram, IsRefusedAndTheProgramKept)
{
    const std::string text = "dwell 0.01\n1000\n";
    const std::string file = program(text);
    const std::string kind = GetParam();
    std::string log = file;
    if (kind == "symlink") {
        log = tmp / "link.csv";
        std::filesystem::create_symlink(file, log);
    } else if (kind == "hardlink") {
        log = tmp / "hard.csv";
        std::filesystem::create_hard_link(file, log);
    } else if (kind == "spelling") {
        log = (tmp.path() / "." / "program.frq").string();
    }
    Process p(exe, {"--port", sim->path(), "--log", log, file});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_EQ(p.err, "zelt-run: the log " + log + " is the program file itself: choose another name for the log\n");
    // Opening the log for writing would have emptied the program, so its text is read back to show
    // that the refusal came first.
    EXPECT_EQ(slurp(file), text);
    EXPECT_TRUE(sim->received().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, LogNamingTheProgram, ::testing::Values("same", "symlink", "hardlink", "spelling"));

TEST_F(ZeltRun, ALogFifoWithoutAReaderIsRefusedAtOnce)
{
    const std::string fifo = tmp / "log.fifo";
    // Opening a FIFO for writing normally blocks until somebody reads it; the runner has to give
    // an error and not hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process p(exe, {"--port", sim->path(), "--log", fifo, program("1000")});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_EQ(p.err, "zelt-run: cannot write the log " + fifo + ": it is a FIFO that nobody reads\n");
}

TEST_F(ZeltRun, ALogFifoWithAReaderGetsTheRows)
{
    const std::string fifo = tmp / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process reader("/bin/cat", {fifo});
    // The reader opens its end in its own time: retry until it has.
    int status = 2;
    std::string err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Status 2 is what a FIFO without a reader gives, so that alone is tried again. Success or
    // another failure ends the loop at once, and the deadline bounds it.
    while (status == 2 && std::chrono::steady_clock::now() < until) {
        Process p(exe, {"--port", sim->path(), "--log", fifo, program("dwell 0.01\n1000\n")});
        status = p.finish();
        err = p.err;
    }
    EXPECT_EQ(status, 0) << err;
    // cat ends when the last writer closes the FIFO, so this also shows that the runner let go of
    // the log.
    EXPECT_EQ(reader.finish(), 0);
    EXPECT_EQ(reader.out.rfind("t_ms,channel,frequency_hz,duty_pct,wave,line\n", 0), 0u) << reader.out;
    // The row starts at its comma because the time in front of it varies.
    EXPECT_NE(reader.out.find(",A,1000,50,square,2\n"), std::string::npos) << reader.out;
}

TEST_F(ZeltRun, LogRowsAreNeverLostToAnUnreadDisplay)
{
    // A display far larger than its queue, which nobody reads until the end.
    std::string text = "dwell 0.001\n";
    // Eight display lines before each of 3000 steps make 24000 lines. Cut to 33 characters of text
    // they still come to more than 1 MB, far above what a pipe holds.
    for (int i = 0; i < 3000; ++i) {
        for (char c : std::string("abcdefgh"))
            text += "print " + std::string(40, c) + "\n";
        text += std::to_string(1000 + i) + "\n";
    }
    const std::string log = tmp / "sent.csv";
    Process p(exe, {"--port", sim->path(), "--log", log, program(text)});
    // At about 2.1 ms a word the 3000 steps take more than 6 seconds on the line, hence the long
    // wait.
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 30000));
    // The status is not compared, since it depends on whether the run had already ended when the
    // signal came.
    p.finish(SIGTERM, 10000); // gives up the display lines still waiting, if the run has ended
    std::istringstream rows(slurp(log));
    std::size_t count = 0;
    for (std::string row; std::getline(rows, row);)
        ++count;
    EXPECT_EQ(count, 1 + 2 + 3000 + 2); // header, start, steps, rest
    // Every dropped display line is counted, also those dropped at the end.
    EXPECT_NE(p.err.find(" display lines were dropped: the output was not being read\n"), std::string::npos) << p.err;
}

TEST_F(ZeltRun, PlanOfAProgramThatFailsInItsRunSaysSo)
{
    Process p(exe, {"--plan", program("dwell 0.001\n1000\ngoto nowhere\n2000\n")});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, "ERROR: label does not exist\nnear line 3:\n   goto nowhere\n");
    // A missing label is found only when the jump is carried out, so the rows before it have been
    // planned and are printed. An error found by the check, as in the case of the wrong program
    // above, leaves the header alone.
    EXPECT_NE(p.out.find("A,1000,50,square,2\n"), std::string::npos) << p.out; // what played before it
}

// ---- The settings file beside the runner ----

struct SettingsCase {
    const char *name;
    std::function<void(const std::string &)> make; // makes zelt.cfg at the path
    const char *err;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadSettings : public ZeltRun, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BadSettings, AreRefusedWithoutWaiting)
{
    const std::string cfg = tmp / "zelt.cfg";
    GetParam().make(cfg);
    Process p(exe, {program("1000")});
    // A limit of 5 seconds, because reading a FIFO that nobody writes to would otherwise block the
    // runner for good.
    EXPECT_EQ(p.finish(0, 5000), 2);
    EXPECT_NE(p.err.find(GetParam().err), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find('\033'), std::string::npos) << "a control character reached the terminal";
}

// The huge file holds 2 MiB, twice the limit. The last port name contains an escape character,
// which the message must show as the text \x1B.
INSTANTIATE_TEST_SUITE_P(Table, BadSettings, ::testing::Values(
    SettingsCase{"Fifo", [](const std::string &p) { mkfifo(p.c_str(), 0600); },
                 "the settings file cannot be read: " },
    SettingsCase{"Huge", [](const std::string &p) { std::ofstream(p) << "port=" << std::string(2u << 20, 'x'); },
                 "is larger than 1 MiB"},
    SettingsCase{"ControlCharacters",
                 [](const std::string &p) { std::ofstream(p) << "port=/dev/zelt-none\\n\x1b[2J\n"; },
                 "cannot open the port /dev/zelt-none\\n\\x1B[2J: No such file or directory"}));

} // namespace

namespace {

// ---- The line's pace ----

/// The arrival of each channel A word the emulator took, after the run's starting state.
std::vector<std::chrono::steady_clock::time_point> wordArrivals(const GenSim &sim)
{
    std::vector<std::chrono::steady_clock::time_point> at;
    bool started = false;
    for (const GenCommand &c : sim.commands()) {
        // The first command starting with w marks the beginning of the run, so words before it are
        // not counted; N starts a channel A word, the 4E of the other tests.
        started = started || c.bytes.front() == 'w';
        if (started && c.bytes.front() == 'N')
            at.push_back(c.at);
    }
    if (!at.empty())
        at.erase(at.begin()); // the starting state's word 0
    return at;
}

TEST_F(ZeltRun, StepsShorterThanTheirCommandsWaitForTheLineAndAreSaidToBeLate)
{
    // The generator's clock is exact, as the runner's real-time run pass is:
    // an emulator that waits for a loaded processor would stamp its words late.
    GenSimOptions exact;
    exact.realtimeReader = true;
    sim = startEmulator(exact);
    ASSERT_NE(sim, nullptr);
    std::string text = "dwell 0.001\n";
    for (int i = 0; i < 20; ++i)
        text += std::to_string(1000 + 100 * i) + "\n";
    const std::string log = tmp / "sent.csv";
    Process p(exe, {"--port", sim->path(), "--log", log, program(text)});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err.rfind("zelt-run: 20 steps were late on the line, by ", 0), 0u) << p.err;
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 5000));
    // Nothing went ahead of the line: each word came a word's time after the last.
    const auto arrived = wordArrivals(*sim);
    ASSERT_EQ(arrived.size(), 20u);
    for (std::size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GE(arrived[i] - arrived[i - 1], std::chrono::nanoseconds(4 * platform::serial::byteNs - 1000)) << i;
    // The log gives each step the time its word left the port.
    std::istringstream rows(slurp(log));
    std::string row;
    std::getline(rows, row); // the header
    std::vector<long long> logged;
    while (std::getline(rows, row))
        if (row.find(",A,") != std::string::npos && row.substr(row.rfind(',') + 1) != "0")
            logged.push_back(std::stoll(row.substr(0, row.find(','))));
    ASSERT_EQ(logged.size(), arrived.size());
    // The emulator takes a word when its thread gets to it, a moment after
    // it left the port, and later now and then on a loaded machine: the
    // least of those moments sets the two clocks side by side, and most
    // words arrive within 3 ms of their logged time.
    std::vector<double> after;
    for (std::size_t i = 0; i < logged.size(); ++i)
        after.push_back(std::chrono::duration<double, std::milli>(arrived[i] - arrived[0]).count() -
                        static_cast<double>(logged[i] - logged[0]));
    const double offset = *std::min_element(after.begin(), after.end());
    for (double &a : after)
        a -= offset;
    std::vector<double> sorted = after;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted[sorted.size() / 2], 3.0) << ::testing::PrintToString(after);
}

TEST_F(ZeltRun, StopRestsTheGeneratorAtOnceWhateverTheStepsOnTheLine)
{
    std::string text = "dwell 0.001\n";
    for (int i = 0; i < 3000; ++i)
        text += std::to_string(1000 + i % 2 * 1000) + "\n";
    Process p(exe, {"--port", sim->path(), program(text)});
    ASSERT_TRUE(sim->waitForCommands(200, 10000));
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(p.finish(SIGINT, 5000), 128 + SIGINT);
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 5000));
    // The resting commands take 10 ms on the line; the steps played before
    // Stop could have kept the generator busy for seconds.
    EXPECT_LT(sim->commands().back().at - stop, std::chrono::seconds(1));
}

} // namespace

namespace {

TEST_F(ZeltRun, CheckAndPlanWarnOfStepsTheLineCannotCarryButStillPass)
{
    const std::string file = program("dwell 0.001\n1000 2000\ndwell 1\n500\n");
    const std::string warning = "zelt-run: warning: line 2: each step sends 4 bytes (2.1 ms at 19200 baud) but dwells "
                                "1 ms; the run will take 2.2 ms longer than its dwells\n";
    Process check(exe, {"--check", "--model", "2", "--clock-a", "1", "--clock-b", "0", file});
    EXPECT_EQ(check.finish(), 0);
    EXPECT_EQ(check.out, "OK\nestimated run time: 0h0m1s\n"); // the check's own texts stay
    EXPECT_EQ(check.err, warning);
    Process plan(exe, {"--plan", file});
    EXPECT_EQ(plan.finish(), 0);
    // Program time is 1 + 2 * 1 + 1000 = 1003 ms. The 2.2 ms added by the line are counted up to
    // 3, which gives 1.006 s.
    EXPECT_EQ(plan.err, warning + "zelt-run: the plan lasts 1.003 s of program time and 1.006 s on the line at 19200 baud\n");
}

} // namespace

namespace {

// ---- An adapter pulled out and plugged in again ----

class ZeltRunPulledOut : public ZeltRun {
protected:
    /// Runs a long step on the port by a link of its own, as /dev/serial/by-id
    /// names adapters, with --wait-replug `waitS`; then pulls it out: the
    /// link and the line go (the link first, as the line's own name may soon
    /// be another test's).
    void pullOutMidRun(const char *waitS)
    {
        std::filesystem::create_symlink(sim->path(), byId);
        p = std::make_unique<Process>(exe, std::vector<std::string>{"--port", byId, "--wait-replug", waitS,
                                                                     program("dwell 60\n1000\n")});
        ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
        std::filesystem::remove(byId);
        sim->vanish();
    }

    const std::string byId = tmp / "usb-adapter-if00-port0";
    std::unique_ptr<Process> p;
};

TEST_F(ZeltRunPulledOut, APortThatComesBackIsAskedForTheGeneratorAndRestedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(pullOutMidRun("20"));
    // Plugged in again: a new node under the same link.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto back = startEmulator();
    ASSERT_NE(back, nullptr);
    std::filesystem::create_symlink(back->path(), byId);
    EXPECT_EQ(p->finish(0, 20000), 2);
    EXPECT_NE(p->err.find("zelt-run: the generator link failed: "), std::string::npos) << p->err;
    EXPECT_NE(p->err.find("zelt-run: generator rested after the link came back on " + byId + "\n"), std::string::npos)
        << p->err;
    EXPECT_TRUE(back->waitForTail(hex("78 " + restHex), 1000)) << hexText(back->received());
}

TEST_F(ZeltRun, APortWithNothingToNameItsAdapterIsNotWatchedAndWhatTakesItsNameHearsNothing)
{
    const std::string name = sim->path(); // a pseudo-terminal, by its own name
    Process p(exe, {"--port", name, "--wait-replug", "5", program("dwell 60\n1000\n")});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    sim->vanish();
    // The next terminal takes the name once the runner and its guardian have
    // let it go, as the next adapter plugged in takes /dev/ttyUSB0.
    std::unique_ptr<GenSim> other;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
         (!other || other->path() != name) && std::chrono::steady_clock::now() < until;) {
        other = ::startEmulator();
        if (other->path() != name)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(p.finish(0, 10000), 2);
    EXPECT_NE(p.err.find("zelt-run: " + name + " is not watched for its return: nothing tells that a device there "
                         "would be the same adapter\n"),
              std::string::npos)
        << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Tests that run beside this one may take the name first: then only the words are checked.
    if (other && other->path() == name)
        EXPECT_TRUE(other->received().empty()) << hexText(other->received());
    else
        std::printf("no terminal took the name %s again: the bytes were not checked\n", name.c_str());
}

TEST_F(ZeltRunPulledOut, CtrlCDuringTheWaitForThePortEndsItAndKeepsItsOwnLine)
{
    ASSERT_NO_FATAL_FAILURE(pullOutMidRun("60"));
    for (int i = 0; i < 1000 && p->err.find(" to come back, to put the generator at rest\n") == std::string::npos; ++i)
        ASSERT_EQ(p->finish(0, 0), -1) << p->err;
    EXPECT_EQ(p->finish(SIGINT, 10000), 2);
    EXPECT_NE(p->err.find("zelt-run: stopped waiting for " + byId + "\n"), std::string::npos) << p->err;
    EXPECT_EQ(p->err.find("dropped"), std::string::npos) << p->err;
}

class PortAfterTheWait : public ZeltRunPulledOut, public ::testing::WithParamInterface<bool> {};

TEST_P(PortAfterTheWait, IsGivenUpInWordsThatSayWhatCameBack)
{
    const bool cameBack = GetParam();
    ASSERT_NO_FATAL_FAILURE(pullOutMidRun("1"));
    std::unique_ptr<GenSim> silent;
    if (cameBack) { // the adapter is back, but its generator has no power
        GenSimOptions o;
        o.reply = GenSimOptions::Reply::silent;
        silent = ::startEmulator(o);
        std::filesystem::create_symlink(silent->path(), byId);
    }
    EXPECT_EQ(p->finish(0, 10000), 2);
    const std::string said = cameBack ? " came back, but no generator answered there\n" : " did not come back\n";
    EXPECT_NE(p->err.find("zelt-run: " + byId + said), std::string::npos) << p->err;
}

INSTANTIATE_TEST_SUITE_P(Table, PortAfterTheWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Silent" : "Gone"; });

} // namespace
