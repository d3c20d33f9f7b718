// The engine on a line that carries 1,920 bytes a second (the paced
// emulator): how many steps a run has played when Stop comes after 1.5 s,
// how long the resting commands take to reach the generator after it, how
// far each step's logged time lies from the arrival of its last byte, and
// how a run of 1000 steps of 10 ms keeps time. Prints figures; asserts nothing.

#include "emulator/GenSim.h"
#include "engine/StepObserver.h"
#include "engine/UI.h"
#include "link/DevIO.h"
#include "run/RunSession.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

/// Keeps, for each frequency step, when its commands were to have left the port.
class Steps : public StepObserver {
public:
    void stepPlayed(const PlayedStep &s) override
    {
        if (s.line == 0 || s.heldLow)
            return;
        std::lock_guard<std::mutex> lock(mu);
        leftUs.push_back(s.leftUs);
    }
    std::vector<std::int64_t> taken()
    {
        std::lock_guard<std::mutex> lock(mu);
        return leftUs;
    }

private:
    std::mutex mu;
    std::vector<std::int64_t> leftUs;
};

std::int64_t usOf(SteadyTime t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::string program(int dwellMs, int steps)
{
    char head[64];
    std::snprintf(head, sizeof head, "dwell %g\n", dwellMs / 1000.0);
    std::string text = head;
    for (int i = 0; i < steps; ++i)
        text += std::to_string(1000 + (i % 2) * 1000) + "\n";
    return text;
}

struct Run {
    GenSim sim;
    DevIO dio;
    UI ui;
    NullDisplay target;
    Steps steps;
    std::unique_ptr<RunSession> session;

    Run()
    {
        std::string err;
        if (!sim.start(err)) {
            std::fprintf(stderr, "bench-wire: %s\n", err.c_str());
            std::exit(1);
        }
        dio.setPort(sim.path().c_str());
        ui.setRunDlg(&target);
        session = std::make_unique<RunSession>(dio, ui);
    }

    /// The arrival of each frequency command's last byte after the run's start.
    std::vector<SteadyTime> frequencyArrivals()
    {
        std::vector<SteadyTime> at;
        bool started = false;
        for (const GenCommand &c : sim.commands()) {
            if (c.bytes.front() == 'w')
                started = true; // the run pass's starting state
            if (started && c.bytes.front() == 'N')
                at.push_back(c.at);
        }
        // The first is the starting state's word 0; the last the resting state's none.
        if (!at.empty())
            at.erase(at.begin());
        return at;
    }
};

void stopAfter(int dwellMs)
{
    Run r;
    r.session->identify();
    const SteadyTime begin = std::chrono::steady_clock::now();
    r.session->logSteps(0, [&r](const PlayedStep &s) { r.steps.stepPlayed(s); });
    r.session->start(program(dwellMs, 2000));
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(1500));
    const std::size_t played = r.steps.taken().size();
    const SteadyTime stop = std::chrono::steady_clock::now();
    r.session->stop();
    r.session->join();
    const SteadyTime ended = std::chrono::steady_clock::now();
    // The resting commands end with the offset; their arrival is the last one's.
    if (!r.sim.waitForTail({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 'c', 0, 'n', 0, 0, 0, 'O', 0}, 2000)) {
        const std::vector<u8> got = r.sim.received();
        std::printf("no resting commands; the last bytes:");
        for (std::size_t i = got.size() > 24 ? got.size() - 24 : 0; i < got.size(); ++i)
            std::printf(" %02X", got[i]);
        std::printf("\n");
    }
    const std::vector<GenCommand> log = r.sim.commands();
    double restMs = -1;
    for (auto c = log.rbegin(); c != log.rend(); ++c)
        if (c->bytes.front() == 'O') {
            restMs = std::chrono::duration<double, std::milli>(c->at - stop).count();
            break;
        }
    // Each step's log time against the arrival of its last byte.
    const std::vector<std::int64_t> left = r.steps.taken();
    const std::vector<SteadyTime> arrived = r.frequencyArrivals();
    std::vector<double> off;
    const std::size_t n = std::min(left.size(), arrived.size());
    for (std::size_t i = 0; i < n; ++i)
        off.push_back(std::abs(static_cast<double>(left[i] - usOf(arrived[i]))) / 1000.0);
    std::sort(off.begin(), off.end());
    const auto at = [&](double q) { return off.empty() ? 0.0 : off[static_cast<std::size_t>(q * (off.size() - 1))]; };
    const RunOutcome o = r.session->outcome();
    std::printf("%5d ms | %8zu | %9.1f ms | %9.1f ms | %5.2f %5.2f %5.2f ms (%zu) | %lu late, %.0f ms\n", dwellMs,
                played, std::chrono::duration<double, std::milli>(ended - stop).count(), restMs, at(0.5), at(0.99),
                at(1.0), n, o.lateSteps, o.lateUs / 1000.0);
}

void keepsTime()
{
    Run r;
    r.session->identify();
    const SteadyTime begin = std::chrono::steady_clock::now();
    r.session->logSteps(0, [&r](const PlayedStep &s) { r.steps.stepPlayed(s); });
    r.session->start(program(10, 1000));
    r.session->join();
    const std::vector<SteadyTime> arrived = r.frequencyArrivals();
    if (arrived.size() < 2) {
        std::printf("1000 steps of 10 ms: too few commands arrived\n");
        return;
    }
    const double wall = std::chrono::duration<double, std::milli>(arrived.back() - arrived.front()).count();
    const double nominal = 10.0 * static_cast<double>(arrived.size() - 1);
    std::printf("1000 steps of 10 ms on the paced line: wall/nominal %.5f over %zu steps, %lu late, whole run %.0f ms\n",
                wall / nominal, arrived.size(), r.session->outcome().lateSteps,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
}

} // namespace

int main()
{
    std::printf("The engine on a line at 19200 baud (model 2: 4 bytes a step, 2.08 ms), Stop after 1.5 s of 2000 steps\n");
    std::printf("  dwell | steps at Stop | run ends after Stop | rest on the line after Stop | log vs arrival p50 p99 max "
                "(steps) | late steps\n");
    for (int dwell : {1, 2, 5, 10})
        stopAfter(dwell);
    keepsTime();
    return 0;
}
