// The headless runner as a user starts it, from its own folder.

#include "EngineFixture.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <fstream>
#include <sstream>

namespace {

class ZeltRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A copy of the program in a folder of its own, so that no zelt.cfg
        // of the build or of another test is seen.
        exe = tmp / "zelt-run";
        std::filesystem::copy_file(std::string(ZELT_BIN_DIR) + "/zelt-run", exe);
        sim = startEmulator();
        ASSERT_NE(sim, nullptr);
    }

    std::string program(const std::string &text)
    {
        const std::string path = tmp / "program.frq";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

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
    EXPECT_EQ(p.out.rfind("OK\nthe run time cannot be known", 0), 0u) << p.out;
}

TEST_F(ZeltRun, CheckPrintsTheWholeError)
{
    Process p(exe, {"--check", "--port", sim->path(), program("1000\nfoo")});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, "ERROR: foo\nnear line 2:\n   foo\n");
    EXPECT_EQ(p.out, "");
}

TEST_F(ZeltRun, PlaysOnThePortOfTheSettingsFile)
{
    std::ofstream(tmp / "zelt.cfg") << "filename=x.frq\nport=" << sim->path() << "\n[Other]\nport=/dev/null\n";
    Process p(exe, {program("dwell 0.3\n1000")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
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
    sim = startEmulator(silent);
    Process p(exe, {"--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 3); // a script can tell that nothing was played
    EXPECT_EQ(p.err, "zelt-run: Can't communicate with generator\n");
    EXPECT_NE(p.out.find("Status          : stopped\n"), std::string::npos);
}

TEST_F(ZeltRun, AStopSignalEndsTheRunAtRest)
{
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_EQ(p.line(), "Chan A frequency:  "); // the run has begun
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p.finish(SIGTERM, 2000), 0);
    EXPECT_TRUE(sim->waitForTail(hex(restHex), 5000));
    const std::string bytes = hexText(sim->received());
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
        if (a == "NUL")
            a = program(std::string("dwell 1\n1000\n\0\n2000\n", 20));
        if (a == "EMULATOR")
            a = sim->path();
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
    ExitCase{"NotAPort", {"--port", "/dev/null", "PROGRAM"}, 2, "Inappropriate ioctl for device"},
    ExitCase{"ProgramError", {"--port", "EMULATOR", "BAD"}, 1, "ERROR: foo\nnear line 3:"},
    ExitCase{"EmptyPort", {"--port", "", "PROGRAM"}, 2, "zelt-run: the port name given with --port is empty"},
    ExitCase{"CheckAFolder", {"--check", "/tmp"}, 2, "zelt-run: cannot open /tmp: Is a directory"},
    ExitCase{"CheckADevice", {"--check", "/dev/zero"}, 2, "zelt-run: cannot open /dev/zero: not a regular file"},
    ExitCase{"PlayANulByte", {"--port", "EMULATOR", "NUL"}, 2, "holds a NUL byte on line 3"}));

} // namespace

namespace {

TEST_F(ZeltRun, CheckSaysWhenTheEstimateIsTooLargeToCount)
{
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
    for (int i = 1; i <= 3000; ++i)
        text += "print line " + std::to_string(i) + "\n";
    return text + then;
}

TEST_F(ZeltRun, AReaderThatStopsReadingNeverHoldsUpTheGenerator)
{
    // Nothing reads the runner's output until the generator is at rest.
    Process p(exe, {"--port", sim->path(), program(chatty("dwell 0.05\n1000\n2000\n"))});
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 4E 00 53 E3 " + restHex), 10000)) << hexText(sim->received());
    // Then the reader reads, and gets every line in order.
    EXPECT_EQ(p.finish(), 0) << p.err;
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
    kill(p.pid, SIGINT);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->waitForTail(hex(restHex), 5000));
    const double ms = std::chrono::duration<double, std::milli>(sim->commands().back().at - t0).count();
    EXPECT_LT(ms, 1000); // about 1 ms on an idle machine
    // The lines still waiting for their reader are given up on a second signal.
    EXPECT_EQ(p.finish(SIGTERM, 5000), 0);
}

TEST_F(ZeltRun, ASecondStopSignalGivesUpTheUnreadLines)
{
    Process p(exe, {"--port", sim->path(), program(chatty("dwell 60\n1000\n"))});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000));
    kill(p.pid, SIGINT);
    kill(p.pid, SIGTERM); // may come before the run has ended
    // Nobody reads the output, yet the runner ends.
    int status = -1;
    for (int i = 0; i < 1000 && status == -1; ++i) {
        int st = 0;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else
            usleep(5000);
    }
    if (status != -1)
        p.pid = -1; // reaped here
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000));
}

class StopSignal : public ZeltRun, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, RestsTheGenerator)
{
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    EXPECT_EQ(p.finish(GetParam(), 5000), 0);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

TEST_F(ZeltRun, AnOutsideSignalCannotEndTheWaitForTheRun)
{
    Process p(exe, {"--port", sim->path(), program("dwell 60\n1000\n2000")});
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 5000));
    kill(p.pid, SIGUSR1);
    kill(p.pid, SIGUSR2);
    // Still playing, and still listening for Stop.
    EXPECT_EQ(p.finish(0, 300), -1);
    EXPECT_EQ(p.finish(SIGINT, 5000), 0);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 5000)) << hexText(sim->received());
}

TEST_F(ZeltRun, VerboseSaysWhichSchedulingItGot)
{
    Process p(exe, {"-v", "--port", sim->path(), program("dwell 0.01\n1000")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    const bool realtime = p.err.find("zelt-run: scheduling: real-time (SCHED_FIFO, priority 10") != std::string::npos;
    const bool normal = p.err.find("zelt-run: scheduling: normal (real-time refused: ") != std::string::npos;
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
               "no generator answered: checked against the limits of none (channel A up to 72000000 Hz"},
    ModelCheck{"IncompleteModel", {"--model", "2"}, 2, "--model, --clock-a and --clock-b go together"},
    ModelCheck{"NotADigit", {"--model", "x", "--clock-a", "1", "--clock-b", "0"}, 2, "--model takes one digit"}));

} // namespace

namespace {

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
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(ZeltRun, PlanOfAnEndlessProgramSaysWhereItStops)
{
    Process p(exe, {"--plan", program("label a\n1000\ngoto a")});
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.err, "zelt-run: the plan stops early: only the first 60 minutes are shown: the program runs longer\n");
    EXPECT_EQ(p.out.substr(p.out.rfind('\n', p.out.size() - 2) + 1), "3600000,B,0,0,low,3\n");
}

TEST_F(ZeltRun, PlanOfAWrongProgramGivesTheError)
{
    Process p(exe, {"--plan", "--model", "2", "--clock-a", "1", "--clock-b", "0", program("2000000")});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, "ERROR: Frequency out of range\nnear line 1:\n   2000000\n");
    EXPECT_EQ(p.out, "");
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
        times.push_back(std::stol(row.substr(0, comma)));
        steps.push_back(row.substr(comma + 1));
    }
    // The plan's steps, at the real times they were sent.
    EXPECT_EQ(steps, (std::vector<std::string>{"A,0,50,square,0", "B,0,50,square,0", "A,1000,50,square,2",
                                               "A,2000,50,square,2", "A,0,50,square,0", "B,0,0,low,0"}));
    ASSERT_EQ(times.size(), 6u);
    EXPECT_GE(times[3] - times[2], 190); // a dwell of 200 ms between them
    EXPECT_GE(times[4] - times[3], 190);
    EXPECT_EQ(p.err, ""); // no progress line: stderr is no terminal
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
}

} // namespace
