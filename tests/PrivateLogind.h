#pragma once
// logind's sleep inhibitors on a private bus of the test's own: a real
// dbus-daemon with a stand-in for logind, which cannot run here.

#include "Process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A private bus with the stand-in on it, as the system bus with logind.
class PrivateLogind {
public:
    explicit PrivateLogind(const std::filesystem::path &dir)
    {
        address = "unix:path=" + (dir / "bus").string();
        bus = std::make_unique<Process>("/usr/bin/dbus-daemon",
                                        std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                                                 "--address=" + address});
        if (bus->line(10000).empty())
            return;
        logind = std::make_unique<Process>(std::string(ZELT_BIN_DIR) + "/logind-standin",
                                           std::vector<std::string>{address});
        ready = logind->line(10000) == "ready";
    }

    /// The stand-in's next lines until all of `wanted` have come, in any
    /// order; false after `ms`.
    bool hears(std::set<std::string> wanted, int ms = 5000)
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + milliseconds(ms);
        while (!wanted.empty()) {
            const int left = static_cast<int>(duration_cast<milliseconds>(end - steady_clock::now()).count());
            if (left <= 0)
                return false;
            const std::string l = logind->line(left);
            heard.push_back(l);
            wanted.erase(l);
        }
        return true;
    }
    void sleep() { kill(logind->pid, SIGUSR1); }
    void wake() { kill(logind->pid, SIGUSR2); }

    std::string address;
    bool ready = false;
    std::vector<std::string> heard;

private:
    std::unique_ptr<Process> bus;
    std::unique_ptr<Process> logind;
};

