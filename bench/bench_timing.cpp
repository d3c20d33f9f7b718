// Timing of the engine against the emulator, in real time: CPU while a long
// dwell waits, how fast Stop, Skip and Pause reach the wire, and how exactly
// a run of 1000 steps of 10 ms keeps time. Prints figures; asserts nothing.

#include "emulator/GenSim.h"
#include "engine/FGen.h"
#include "engine/UI.h"
#include "link/DevIO.h"
#include "platform/Realtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Declared ahead because Rig's constructor needs it before its body appears.
GenSimOptions emulatorOptions();

double cpuSeconds()
{
    return static_cast<double>(platform::realtime::processCpuUs()) / 1e6;
}

double ms(SteadyTime a, SteadyTime b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Read as each Rig is built, so main sets it from the arguments before it makes the first one.
bool realtimeEmulator = false;

// The engine holds pointers to the link and the UI, and the UI one to the display. fGen is
// declared last so that it is destroyed before them.
struct Rig {
    Rig() : sim(emulatorOptions())
    {
        std::string err;
        if (!sim.start(err)) {
            std::fprintf(stderr, "bench: %s\n", err.c_str());
            std::exit(1);
        }
        dio.setPort(sim.path().c_str());
        ui.setRunDlg(&target);
    }
    // The log is cleared after readID() and before the engine starts, so positions in it count
    // from this run.
    void start(const std::string &text)
    {
        dio.readID();
        fGen = std::make_unique<FGen>(&dio, text.c_str(), &ui);
        sim.clearLog();
        fGen->start();
    }
    /// Waits for the first command after `from` whose bytes begin with `b0`; returns its time.
    SteadyTime waitFor(std::size_t from, u8 b0)
    {
        // Returns only once a match is in the log: the 100 ms bounds a single wait, after which a
        // fresh copy is scanned again from `from`.
        for (;;) {
            const std::vector<GenCommand> c = sim.commands();
            for (std::size_t i = from; i < c.size(); ++i)
                if (c[i].bytes[0] == b0)
                    return c[i].at;
            sim.waitForCommands(c.size() + 1, 100);
        }
    }
    GenSim sim;
    DevIO dio;
    NullDisplay target;
    UI ui;
    std::unique_ptr<FGen> fGen;
};

GenSimOptions emulatorOptions()
{
    GenSimOptions o;
    o.realtimeReader = realtimeEmulator;
    return o;
}

// Sorts its own copy, so the caller's order survives. The index is rounded down: for 10 values and
// p = 0.5, 0.5 * 9 = 4.5 picks index 4, the fifth smallest. `v` must not be empty.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

void latency(const char *name, const std::string &program, u8 effect, const std::function<void(FGen &)> &command)
{
    std::vector<double> lat;
    for (int i = 0; i < 10; ++i) {
        Rig rig;
        rig.start(program);
        rig.sim.waitForCommands(10, 5000); // identify, reset, the starting commands and the first step
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Taken after the pause, so that commands still arriving from the start fall below this
        // position and are not mistaken for the effect.
        const std::size_t before = rig.sim.commands().size();
        const SteadyTime t0 = std::chrono::steady_clock::now();
        command(*rig.fGen);
        lat.push_back(ms(t0, rig.waitFor(before, effect)));
        // After Skip or Pause the run is still going, and join() would otherwise wait on it.
        rig.fGen->done = true;
        rig.fGen->join();
    }
    std::printf("%-6s latency to the wire: median %.3f ms, max %.3f ms (10 runs)\n", name, percentile(lat, 0.5),
                *std::max_element(lat.begin(), lat.end()));
}

} // namespace

int main(int argc, char **argv)
{
    int busy = 0;
    bool jitterOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --busy with no number after it fails this test and ends in the usage message.
        if (a == "--busy" && i + 1 < argc)
            busy = std::atoi(argv[++i]);
        else if (a == "--jitter")
            jitterOnly = true;
        else if (a == "--rt-emulator")
            realtimeEmulator = true;
        else {
            std::fprintf(stderr, "usage: bench-timing [--jitter] [--busy N] [--rt-emulator]\n");
            return 2;
        }
    }
    // Busy loops at normal priority stand for a laptop that is doing other work.
    std::atomic<bool> stopBusy{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < busy; ++i)
        loops.emplace_back([&] {
            volatile unsigned long n = 0;
            while (!stopBusy.load(std::memory_order_relaxed))
                n = n + 1;
        });
    std::printf("%d busy loop(s); the emulator's reader %s scheduling\n", busy,
                realtimeEmulator ? "asks for real-time" : "keeps normal");

    if (!jitterOnly) {
        Rig rig;
        rig.start("dwell 10\n1000");
        rig.sim.waitForCommands(10, 5000);
        // Read once the starting commands have arrived, so their cost is left out and the wall
        // time can come out a little under 10 s. Busy loops run in this process and add to the
        // figure.
        const double c0 = cpuSeconds();
        const SteadyTime t0 = std::chrono::steady_clock::now();
        rig.fGen->join();
        const double cpu = cpuSeconds() - c0;
        const double wall = ms(t0, std::chrono::steady_clock::now()) / 1000;
        std::printf("10 s dwell: %.1f ms CPU over %.2f s (%.4f %% of one core)\n", cpu * 1000, wall,
                    100 * cpu / wall);
    }

    if (!jitterOnly) {
        // The 60 s dwells keep the program from moving on by itself, so the awaited command comes
        // from the flag. Skip has a second step because the 'N' it waits for is that step's.
        latency("Stop", "dwell 60\n1000", 0x00, [](FGen &f) { f.done = true; });
        latency("Skip", "dwell 60\n1000\n2000", 'N', [](FGen &f) { f.skip = true; });
        latency("Pause", "dwell 60\n1000", 'c', [](FGen &f) { f.pause = true; });
    }

    {
        std::string program = "dwell 0.01\n";
        for (int i = 0; i < 1000; ++i)
            program += std::to_string(1000 + i) + "\n";
        Rig rig;
        std::string scheduling;
        rig.dio.readID();
        rig.fGen = std::make_unique<FGen>(&rig.dio, program.c_str(), &rig.ui);
        // Set between building the engine and starting it, which is why Rig::start() is not used
        // here. The string is read only after join().
        rig.fGen->onScheduling([&](const std::string &got) { scheduling = got; });
        rig.sim.clearLog();
        rig.fGen->start();
        rig.fGen->join();
        std::printf("engine scheduling: %s\n", scheduling.c_str());
        rig.sim.waitForCommands(1, 1000);
        // The engine can finish before the emulator has logged the last bytes, so they get time to
        // arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<SteadyTime> steps;
        SteadyTime end{};
        for (const GenCommand &c : rig.sim.commands()) {
            // Frequency commands whose word is zero are not steps: N 00 00 00 is passed over,
            // while N 00 29 F1 counts.
            if (c.bytes[0] == 'N' && c.bytes.size() == 4 && (c.bytes[1] | c.bytes[2] | c.bytes[3]) != 0)
                steps.push_back(c.at);
            // Looked for only after the first step, and overwritten by later matches, so `end` is
            // the arrival of the last such command.
            if (!steps.empty() && c.bytes.back() == 't' && c.bytes.front() == 0)
                end = c.at;
        }
        std::vector<double> jitter;
        for (std::size_t i = 1; i < steps.size(); ++i)
            jitter.push_back(std::fabs(ms(steps[i - 1], steps[i]) - 10.0));
        // The run's start as the median of (arrival - 10 ms x index): one late
        // delivery by the pseudo-terminal does not shift the whole grid.
        std::vector<double> offsets;
        // Steps arriving at 0, 10.3 and 20.1 ms give offsets 0, 0.3 and 0.1. Their median 0.1
        // becomes the start, and the distances from the grid are 0.1, 0.2 and 0.
        for (std::size_t i = 0; i < steps.size(); ++i)
            offsets.push_back(ms(steps.front(), steps[i]) - 10.0 * i);
        const double start = percentile(offsets, 0.5);
        std::vector<double> grid;
        for (double o : offsets)
            grid.push_back(std::fabs(o - start));
        std::printf("distance from the 10 ms grid: p50 %.3f ms, p99 %.3f ms, max %.3f ms; interval max %.3f ms\n",
                    percentile(grid, 0.5), percentile(grid, 0.99), *std::max_element(grid.begin(), grid.end()),
                    10.0 + *std::max_element(jitter.begin(), jitter.end()));
        // Measured from the fitted start, not the first arrival: if the first step came 0.4 ms
        // late and the others on time, `start` is -0.4 and the wall time gains those 0.4 ms back.
        const double wall = ms(steps.front(), end) - start;
        std::printf("1000 steps of 10 ms: %zu steps, wall %.1f ms = %.5f x nominal; "
                    "step-to-step jitter p50 %.3f ms, p99 %.3f ms\n",
                    steps.size(), wall, wall / 10000.0, percentile(jitter, 0.5), percentile(jitter, 0.99));
    }
    // Must come before the joins, since the loops end only on this flag, and a thread still
    // joinable when destroyed would terminate the program.
    stopBusy = true;
    for (std::thread &t : loops)
        t.join();
    return 0;
}
