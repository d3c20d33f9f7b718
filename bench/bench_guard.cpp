// The guardian beside each run, measured on the real zelt-run against the
// paced emulator: the time from a SIGKILL of the runner to the resting
// commands' last byte on the wire (20 kills), the start of a run (launch to
// the first step on the wire) with and without a guardian, and the
// guardian's memory and processor time during a dwell (60 s, or the seconds
// given). Prints figures; asserts nothing. Linux only.
//   bench-guard [DWELL_SECONDS]

#include "emulator/GenSim.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const std::vector<u8> stepA = {'N', 0x00, 0x29, 0xF1};
const std::vector<u8> restTail = {'c', 0, 'n', 0, 0, 0, 'O', 0};

pid_t launch(const std::string &exe, const std::string &port, const std::string &program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "--port", port.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void reapAll()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

double ms(steady_clock::duration d)
{
    return duration_cast<microseconds>(d).count() / 1000.0;
}

void summary(const char *what, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-46s no figures\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-46s median %6.1f ms   max %6.1f ms   (%zu)\n", what, v[v.size() / 2], v.back(), v.size());
}

// The first child of `pid`, from any of its threads; 0 when it has none.
pid_t childOf(pid_t pid)
{
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "children");
        pid_t c = 0;
        if (in >> c)
            return c;
    }
    return 0;
}

long rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// User and system time of `pid`, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

} // namespace

int main(int argc, char **argv)
{
    const int dwellS = argc > 1 ? std::atoi(argv[1]) : 60;
    prctl(PR_SET_CHILD_SUBREAPER, 1); // the orphaned guardians come here
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path dir = fs::temp_directory_path() / ("zelt-bench-guard-" + std::to_string(getpid()));
    fs::create_directories(dir / "guarded");
    fs::create_directories(dir / "bare");
    for (const char *name : {"zelt-run", "zelt-guard"})
        fs::copy_file(bin / name, dir / "guarded" / name);
    fs::copy_file(bin / "zelt-run", dir / "bare" / "zelt-run");
    const std::string program = dir / "p.frq";
    std::ofstream(program) << "dwell 600\n1000\n";

    GenSim sim;
    std::string err;
    if (!sim.start(err)) {
        std::fprintf(stderr, "bench-guard: %s\n", err.c_str());
        return 1;
    }
    auto waitTail = [&](const std::vector<u8> &tail, int timeoutMs) { return sim.waitForTail(tail, timeoutMs); };

    std::vector<double> killToRest, startGuarded, startBare;
    for (int i = 0; i < 20; ++i) {
        for (const bool guarded : {true, false}) {
            sim.clearLog();
            const auto t0 = steady_clock::now();
            const pid_t p = launch(dir / (guarded ? "guarded" : "bare") / "zelt-run", sim.path(), program);
            if (!waitTail(stepA, 10000)) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
                continue;
            }
            (guarded ? startGuarded : startBare).push_back(ms(sim.commands().back().at - t0));
            if (!guarded) {
                kill(p, SIGINT);
                waitpid(p, nullptr, 0);
                waitTail(restTail, 5000);
                continue;
            }
            const auto kill9 = steady_clock::now();
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            if (waitTail(restTail, 2000))
                killToRest.push_back(ms(sim.commands().back().at - kill9));
            reapAll();
        }
    }
    summary("SIGKILL to the resting commands on the wire", killToRest);
    summary("start to the first step, with the guardian", startGuarded);
    summary("start to the first step, without a guardian", startBare);

    // One guardian through a whole dwell.
    sim.clearLog();
    const pid_t p = launch(dir / "guarded" / "zelt-run", sim.path(), program);
    if (waitTail(stepA, 10000)) {
        const pid_t g = childOf(p);
        const long rss0 = rssKb(g), cpu0 = cpuTicks(g);
        std::this_thread::sleep_for(seconds(dwellS));
        const long rss1 = rssKb(g), cpu1 = cpuTicks(g);
        const long hz = sysconf(_SC_CLK_TCK);
        std::printf("guardian %d over a %d s dwell: RSS %ld kB at its start, %ld kB at the end; CPU %.3f s\n",
                    static_cast<int>(g), dwellS, rss0, rss1, static_cast<double>(cpu1 - cpu0) / static_cast<double>(hz));
        std::printf("runner during the same dwell: RSS %ld kB\n", rssKb(p));
    }
    kill(p, SIGINT);
    waitpid(p, nullptr, 0);
    reapAll();
    fs::remove_all(dir);
    return 0;
}
