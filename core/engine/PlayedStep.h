#pragma once
/// A step of a run, as the engine plays it and its listeners hear it.

#include <chrono>
#include <cstdint>

/// One step as the engine plays it: a channel set to a frequency, held, or
/// held low.
/// The wide fields first: a plan holds one of these for each of its steps.
struct PlayedStep {
    std::int64_t timeMs = 0; ///< program time at which it starts
    double frequency = 0;    ///< Hz; 0 while the channel is held
    double duty = 50;        ///< percent, as last asked for on the channel
    /// When its commands will have left the port, in microseconds of the
    /// steady clock (the run's own); -1 when nothing was sent (a dry run).
    std::int64_t leftUs = -1;
    int channel = 0;         ///< 0 for A, 1 for B
    int wave = 1;            ///< channel A's wave: 0 sine, 1 square
    unsigned int line = 0;   ///< program line from 1; 0 for the run's start and end
    bool heldLow = false;    ///< channel B held low (pause, Pause, the end)

    bool operator==(const PlayedStep &o) const
    {
        return timeMs == o.timeMs && channel == o.channel && frequency == o.frequency && duty == o.duty &&
               wave == o.wave && heldLow == o.heldLow && line == o.line;
    }
};

/// The steady clock now, in microseconds, as PlayedStep::leftUs counts.
inline std::int64_t steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Milliseconds from `startUs` (steadyNowUs() at a run's start) until the
/// step's commands left the port: the time a run's log gives each step.
inline std::int64_t leftMsAfter(const PlayedStep &s, std::int64_t startUs)
{
    return ((s.leftUs >= 0 ? s.leftUs : steadyNowUs()) - startUs) / 1000;
}
