#pragma once
/// What the engine needs to rest the generator for a sleep of the computer
/// and give it back its settings after: the last command of each setting,
/// and the handshake with the thread that hears the sleep coming.

#include "ZeltCommon.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

/// The last command sent for each of the generator's settings.
class GeneratorSettings {
public:
    /// Keeps `bytes` when they are one command of a setting.
    void sent(const u8 *bytes, std::size_t len);
    /// The commands that give the generator back every setting kept, one
    /// for each, in a fixed order (wave, A's word and duty, B's, offset).
    std::vector<std::vector<u8>> commands() const;

private:
    static constexpr char letters[] = "wNCncO";
    struct Setting {
        u8 bytes[5];
        std::size_t len = 0;
    };
    Setting kept[sizeof letters - 1];
};

/// A coming sleep, between the thread that hears it and the engine.
class SleepHandshake {
public:
    /// Any thread: runs `ask` (which tells the engine), then waits until the
    /// engine has rested the generator, the run is over, or `timeoutMs` has passed.
    void waitForRest(int timeoutMs, const std::function<void()> &ask);
    /// The engine: the generator is at rest (true), or plays again (false).
    void rested(bool atRest);
    /// The engine: the run is over, and no wait for it goes on.
    void runOver();

private:
    std::mutex mu;
    std::condition_variable cv;
    bool atRest = false;
    bool over = false;
};
