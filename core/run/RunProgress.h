#pragma once
/// Where a run stands, heard from the engine's steps: the last step and the
/// program time now, for the window's run cursor and the runner's progress
/// line. Safe to read from any thread while the engine plays.

#include "engine/StepObserver.h"

#include <chrono>
#include <functional>
#include <mutex>

class RunProgress : public StepObserver {
public:
    /// `also` hears every step too, on the engine's thread; it must not block.
    explicit RunProgress(std::function<void(const PlayedStep &)> also = nullptr) : also(std::move(also)) {}

    void stepPlayed(const PlayedStep &step) override;

    /// Whether any step has been played.
    bool started() const;
    /// The last step played.
    PlayedStep last() const;
    /// The program time now: that of the last step, and the time since it
    /// unless the run is `paused` (a Pause is itself a step, at its time).
    /// Once the generator rests at the end, it holds where the run ended: a
    /// stopped step counts whole in the engine's time, but was not played whole.
    std::int64_t programMs(bool paused = false) const;

private:
    using steady = std::chrono::steady_clock;
    std::function<void(const PlayedStep &)> also;
    mutable std::mutex mu;
    PlayedStep lastStep;
    steady::time_point lastAt;
    bool any = false;
    PlayedStep lastProgram; // with line != 0
    steady::time_point lastProgramAt;
    bool anyProgram = false;
    bool rested = false;
    std::int64_t restedAtMs = 0; // the program time where it rested
};
