// The window over a long run, measured on the real program: its wake-ups
// and processor time in a dwell of an hour, with the output page and with
// the Preview showing; its memory with a program of 720,000 steps open;
// and what the run log keeps for each step. Prints figures; asserts
// nothing. Linux only; needs a display (Xvfb will do) and xdotool.
//   bench-window [ZELT [SECONDS]]   (the zelt beside this program, 20 s)

#include "run/RunLog.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

pid_t launch(const fs::path &exe, const std::vector<std::string> &args, const fs::path &home)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Context switches of all the process's threads: each is a wake-up.
long long switches(pid_t pid)
{
    long long n = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (d == nullptr)
        return 0;
    while (dirent *e = readdir(d)) {
        std::ifstream in(tasks + "/" + e->d_name + "/status");
        std::string key;
        long long value = 0;
        while (in >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                in >> value;
                n += value;
            }
        }
    }
    closedir(d);
    return n;
}

// User and system time of the process, in clock ticks.
long long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atoll(field.c_str());
    return ticks;
}

long statusKb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    long v = 0;
    while (in >> k)
        if (k == key + ":" && in >> v)
            return v;
    return 0;
}

void measure(const char *what, pid_t pid, int seconds)
{
    const long long s0 = switches(pid), c0 = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long s1 = switches(pid), c1 = cpuTicks(pid);
    std::printf("%-44s %6.1f wake-ups/s  %5.2f %% of a core\n", what, static_cast<double>(s1 - s0) / seconds,
                100.0 * static_cast<double>(c1 - c0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds);
}

bool sh(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path zelt = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path() / "zelt";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const fs::path dir = fs::temp_directory_path() / ("bench-window-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A portable copy on the built-in emulator.
    fs::copy_file(zelt, dir / "zelt");
    if (fs::exists(zelt.parent_path() / "zelt-guard"))
        fs::copy_file(zelt.parent_path() / "zelt-guard", dir / "zelt-guard");
    std::ofstream(dir / "zelt.cfg") << "port=emulator\n";
    std::ofstream(dir / "long.frq") << "dwell 3600\n1000\n";
    std::ofstream(dir / "big.frq") << "dwell 0.01\nrepeat 360000\n1000\n2000\nend repeat\n";
    std::printf("window: %s, %d s each\n", zelt.c_str(), seconds);

    pid_t pid = launch(dir / "zelt", {"-r", (dir / "long.frq").string()}, dir);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    measure("a dwell of an hour, the output page showing", pid, seconds);
    // The Preview's tab, where the window's first start puts it.
    if (sh("xdotool search --sync --onlyvisible --name 'long.frq - Zelt' mousemove --window %1 325 282 click 1")) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        measure("the same, the Preview showing", pid, seconds);
    } else {
        std::printf("the same, the Preview showing: no xdotool\n");
    }
    end(pid);

    pid = launch(dir / "zelt", {(dir / "big.frq").string()}, dir);
    long peak = 0;
    for (int i = 0; i < 30; ++i) { // until the preview of it is worked out and stays
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long now = statusKb(pid, "VmHWM");
        if (now == peak && i > 5)
            break;
        peak = now;
    }
    std::printf("720,000 steps open: peak RSS %.0f MB, of it %.0f MB the program's own (not shared libraries)\n",
                peak / 1024.0, statusKb(pid, "RssAnon") / 1024.0);
    end(pid);
    fs::remove_all(dir);

    // What the window's run log keeps for each of 720,000 steps.
    const std::size_t steps = 720000;
    // The blocks are large enough to be mapped apart from the heap.
    const auto heldNow = [] { const struct mallinfo2 m = mallinfo2(); return m.uordblks + m.hblkhd; };
    const std::size_t before = heldNow();
    {
        RunLog log(RunLog::windowKeep);
        const std::int64_t start = steadyNowUs();
        PlayedStep s;
        for (std::size_t i = 0; i < steps; ++i) {
            s.timeMs = static_cast<std::int64_t>(i) * 10;
            s.leftUs = start + s.timeMs * 1000;
            s.frequency = i % 2 == 0 ? 1000 : 2000;
            s.line = 3 + i % 2;
            log.stepPlayed(s);
        }
        const std::size_t held = heldNow() - before;
        std::printf("run log: %.1f bytes a step over %zu steps; a day of 10 ms steps: %.0f MB\n",
                    static_cast<double>(held) / steps, steps, static_cast<double>(held) / steps * 8640000 / 1e6);
        // Two hours of playing are too long to wait for here; at its end the
        // window holds that log and the Preview's played line, 16 bytes a step.
        std::printf("720,000 steps played to the end: about %.0f MB (the peak open, its run log and its played line)\n",
                    (static_cast<double>(peak) * 1024 + static_cast<double>(held) + 16.0 * steps) / 1048576);
    }
    return 0;
}
