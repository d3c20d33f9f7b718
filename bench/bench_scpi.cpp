// The SCPI server against the paced emulator: the round trips of *IDN? and
// FETCh:STEP? (median and p99 of 1,000), the time to upload and check a
// program of 1 MiB, and the step timing of runs of 10 ms steps with and
// without a client polling FETCh:STEP? as fast as it can, five of each in
// turn. The timing is read twice: by the engine's own clock, when each
// step's commands left the port, and by the emulator, as the bytes came in
// (which adds the noise of its own reading). Prints figures; asserts nothing.

#include "emulator/GenSim.h"
#include "link/DevIO.h"
#include "platform/Sockets.h"
#include "run/Scpi.h"
#include "run/ScpiServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// A plain client: one line out, one line back.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(0x7F000001);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::perror("bench-scpi: connect");
            std::exit(1);
        }
    }
    ~Client() { ::close(fd); }
    void send(const std::string &s) { (void)!::write(fd, s.data(), s.size()); }
    std::string ask(const std::string &s)
    {
        send(s + "\n");
        std::string line;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    int fd;
};

struct Bench {
    GenSim sim;
    DevIO link;
    std::unique_ptr<ScpiInstrument> instrument;
    std::unique_ptr<ScpiServer> server;

    Bench()
    {
        std::string err;
        if (!sim.start(err)) {
            std::fprintf(stderr, "bench-scpi: %s\n", err.c_str());
            std::exit(1);
        }
        link.setPort(sim.path().c_str());
        instrument = std::make_unique<ScpiInstrument>(link, "bench");
        instrument->identify();
        ScpiServerOptions o;
        o.port = 0;
        server = std::make_unique<ScpiServer>(*instrument, o);
        if (!server->start()) {
            std::fprintf(stderr, "bench-scpi: cannot serve\n");
            std::exit(1);
        }
    }
};

void roundTrips(Client &c, const char *command)
{
    std::vector<double> t;
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = Steady::now();
        c.ask(command);
        t.push_back(ms(Steady::now() - t0));
    }
    std::sort(t.begin(), t.end());
    std::printf("%-14s round trip: median %.3f ms, p99 %.3f ms (1,000)\n", command, t[500], t[989]);
}

/// How far each interval between `at` (in ms) is off `stepMs`: p50 and p99.
std::pair<double, double> offBy(const std::vector<double> &at, double stepMs)
{
    if (at.size() < 3)
        return {-1, -1};
    std::vector<double> off;
    for (std::size_t i = 2; i < at.size(); ++i) // the first step waits for the starting state
        off.push_back(std::abs(at[i] - at[i - 1] - stepMs));
    std::sort(off.begin(), off.end());
    return {off[off.size() / 2], off[off.size() * 99 / 100]};
}

/// When the emulator took each frequency step of the run pass, in ms.
std::vector<double> arrivals(GenSim &sim)
{
    std::vector<double> at;
    bool started = false;
    for (const GenCommand &c : sim.commands()) {
        if (c.bytes.front() == 'w')
            started = true;
        if (started && c.bytes.front() == 'N')
            at.push_back(ms(c.at.time_since_epoch()));
    }
    return at;
}

std::string steps(int n, int dwellMs)
{
    std::string text = "dwell " + std::to_string(dwellMs / 1000.0) + "\n";
    for (int i = 0; i < n; ++i)
        text += std::to_string(1000 + (i % 2) * 1000) + "\n";
    return text;
}

struct Figures {
    double engine = 0;   ///< p99 by the engine's clock
    double emulator = 0; ///< p99 by the emulator's
};

/// One run, with or without a client polling.
Figures run(bool polled)
{
    Bench b;
    std::vector<double> left; // the engine's own word: when each step's commands left the port
    b.instrument->watchSteps([&](const PlayedStep &s) {
        if (s.channel == 0 && s.line > 0)
            left.push_back(s.leftUs / 1000.0);
    });
    Client c(b.server->port());
    c.send("PROG:DATA " + scpi::block(steps(500, 10)) + "\n");
    b.sim.clearLog();
    c.send("INIT\n");
    long polls = 0;
    if (polled) {
        while (c.ask("STAT:RUN?") == "RUNNING") {
            c.ask("FETC:STEP?");
            ++polls;
        }
    }
    c.ask("*OPC?");
    const auto [e50, e99] = offBy(left, 10.0);
    const auto [g50, g99] = offBy(arrivals(b.sim), 10.0);
    std::printf("500 steps of 10 ms, %s: interval off by p50/p99 %.3f/%.3f ms (engine), %.3f/%.3f ms "
                "(emulator)%s\n",
                polled ? "polled" : "alone ", e50, e99, g50, g99,
                polled ? (", " + std::to_string(polls) + " polls").c_str() : "");
    return {e99, g99};
}

} // namespace

int main()
{
    {
        Bench b;
        Client c(b.server->port());
        roundTrips(c, "*IDN?");
        roundTrips(c, "FETC:STEP?");
        std::string big;
        for (int i = 0; big.size() < (1u << 20); ++i)
            big += std::to_string(1000 + i % 1000) + "\n";
        const auto t0 = Steady::now();
        c.send("PROG:DATA " + scpi::block(big) + "\n");
        const std::string checked = c.ask("PROG:CHEC?");
        std::printf("upload and check of a %zu-byte program: %.1f ms (%s)\n", big.size(), ms(Steady::now() - t0),
                    checked.substr(0, 20).c_str());
    }
    // In turn, so that the machine's own noise falls on both alike.
    std::vector<double> alone[2], polled[2];
    for (int i = 0; i < 5; ++i) {
        const Figures a = run(false), p = run(true);
        alone[0].push_back(a.engine);
        alone[1].push_back(a.emulator);
        polled[0].push_back(p.engine);
        polled[1].push_back(p.emulator);
    }
    for (int k = 0; k < 2; ++k) {
        std::sort(alone[k].begin(), alone[k].end());
        std::sort(polled[k].begin(), polled[k].end());
        std::printf("median of 5 runs' p99 by the %s: alone %.3f ms, polled %.3f ms: the polling changes it by "
                    "%+.3f ms\n",
                    k == 0 ? "engine  " : "emulator", alone[k][2], polled[k][2], polled[k][2] - alone[k][2]);
    }
    return 0;
}
