#pragma once
// Runs programs through the engine against the emulator, as the window does:
// identity check, engine, its thread, and the bytes that reach the generator.

#include "Emulator.h"
#include "engine/FGen.h"
#include "engine/UI.h"
#include "link/DevIO.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

/// "4E 00 29 F1" as bytes.
inline std::vector<u8> hex(const std::string &text)
{
    std::vector<u8> out;
    std::istringstream in(text);
    std::string b;
    while (in >> b)
        out.push_back(static_cast<u8>(std::stoul(b, nullptr, 16)));
    return out;
}

inline std::string hexText(const std::vector<u8> &bytes)
{
    std::string s;
    char buf[4];
    for (u8 b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

const std::string resetHex = "00 00 00 00 00 00 00 00 00 00 74";
/// What every run sends before its program on a model 1 to 3 generator.
const std::string startHex = resetHex + " 77 01 4E 00 00 00 43 10 63 80 4F 00 63 01 6E 00 00 00";
/// What every run sends after its program.
const std::string restHex = resetHex + " 63 00 6E 00 00 00 4F 00";
/// The line's time of the starting state's 29 bytes at 19200 baud, which the
/// program's first step waits for; and how much later than the program time
/// (which counts the 1 ms start step) every step then comes.
const std::int64_t startLineUs = (29 * platform::serial::byteNs + 999) / 1000;
const std::int64_t startLateMs = (startLineUs - 1000 + 999) / 1000;
/// The engine's own identification at the start of its run.
const std::string identifyHex = resetHex + " " + resetHex + " 78";

/// An engine on a link that was never opened, timed by a manual clock: for
/// what needs no generator, such as the test pass or texts from anywhere.
class OfflineEngine {
public:
    explicit OfflineEngine(const std::string &text)
    {
        ui.setRunDlg(&rec);
        engine = std::make_unique<FGen>(&noLink, text.c_str(), &ui, &clock);
    }

    FGen &f() { return *engine; }

    /// The test pass alone; true when the program passed it.
    bool check()
    {
        engine->testOnly = true;
        engine->myRun();
        return engine->outcome().testPassed;
    }

    /// Both passes on the engine's own thread, to the end.
    void run()
    {
        engine->start();
        engine->join();
    }

    std::string error() { return rec.label(DisplayTarget::ErrorArea); }
    /// The run has reported its end, once.
    bool ended() { return rec.finished().size() == 1; }

private:
    DevIO noLink;
    Recorder rec;
    UI ui;
    ManualClock clock;
    std::unique_ptr<FGen> engine;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { startEmulator({}); }

    void startEmulator(GenSimOptions opt)
    {
        // The engine here mostly runs on a manual clock, which does not wait
        // in real time for the line: a paced line would back up, and Stop's
        // purge would throw away what it had not yet carried. The engine
        // still counts every byte's time on the line, on its own clock.
        opt.paced = false;
        sim = ::startEmulator(std::move(opt));
        ASSERT_NE(sim, nullptr);
        dio.setPort(sim->path().c_str());
        ui.setRunDlg(&rec);
    }

    /// Creates the engine for `text` after the window's identity check.
    FGen &prepare(const std::string &text, Clock *clock)
    {
        dio.readID();
        fGen = std::make_unique<FGen>(&dio, text.c_str(), &ui, clock);
        sim->clearLog();
        rec.forget();
        return *fGen;
    }

    /// Runs the prepared engine on its thread to the end.
    void runPrepared()
    {
        fGen->start();
        fGen->join();
    }

    FGen &run(const std::string &text, Clock *clock)
    {
        prepare(text, clock);
        runPrepared();
        return *fGen;
    }

    /// Everything the generator received since the engine was created, once
    /// as many bytes as `expectedHex` holds have come (or 5 s have passed).
    std::string wireFor(const std::string &expectedHex)
    {
        const std::size_t n = hex(expectedHex).size();
        sim->waitForBytes([&](const std::vector<u8> &b) { return b.size() >= n; }, 5000);
        return hexText(sim->received());
    }

    /// Everything the generator received, once it ends with `tailHex` (or 5 s have passed).
    std::string wireEndingWith(const std::string &tailHex)
    {
        sim->waitForTail(hex(tailHex), 5000);
        return hexText(sim->received());
    }

    /// The bytes of the run with its fixed start and end taken off; fails if they are not there.
    std::string programBytes()
    {
        const std::string all = wireEndingWith(restHex);
        const std::string head = identifyHex + " " + startHex;
        if (all.rfind(head, 0) != 0 || all.size() < head.size() + restHex.size() ||
            all.compare(all.size() - restHex.size(), restHex.size(), restHex) != 0) {
            ADD_FAILURE() << "no start or rest sequence in: " << all;
            return "";
        }
        std::string middle = all.substr(head.size(), all.size() - head.size() - restHex.size());
        const std::size_t b = middle.find_first_not_of(' ');
        const std::size_t e = middle.find_last_not_of(' ');
        return b == std::string::npos ? "" : middle.substr(b, e - b + 1);
    }

    std::unique_ptr<GenSim> sim;
    DevIO dio;
    Recorder rec;
    UI ui;
    std::unique_ptr<FGen> fGen;
    ManualClock clock;

    /// The run has reported its end, once, after every other change.
    bool ended()
    {
        const std::vector<std::string> events = rec.all();
        return rec.finished().size() == 1 && !events.empty() && events.back() == "finished";
    }
};
