#pragma once
// A generator emulator on a fresh pseudo-terminal, for one test.

#include "emulator/GenSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

inline std::unique_ptr<GenSim> startEmulator(GenSimOptions opt = {})
{
    // A generator answers within its 100 ms whatever the computer runs; so
    // does the emulator, where the system grants it, on a loaded machine too.
    opt.realtimeReader = true;
    auto sim = std::make_unique<GenSim>(std::move(opt));
    std::string err;
    if (!sim->start(err)) {
        ADD_FAILURE() << err;
        return nullptr;
    }
    return sim;
}

inline std::vector<u8> bytesOf(const std::string &s)
{
    return std::vector<u8>(s.begin(), s.end());
}

template <class F>
long long millisToRun(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // Whole milliseconds, rounded down: 1.9 ms gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}
