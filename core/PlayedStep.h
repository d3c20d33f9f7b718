#pragma once
/// A step of a run, as the engine plays it and its listeners hear it.

#include <cstdint>

/// One step as the engine plays it: a channel set to a frequency, held, or
/// held low.
struct PlayedStep {
    std::int64_t timeMs = 0; ///< program time at which it starts
    int channel = 0;         ///< 0 for A, 1 for B
    double frequency = 0;    ///< Hz; 0 while the channel is held
    double duty = 50;        ///< percent, as last asked for on the channel
    int wave = 1;            ///< channel A's wave: 0 sine, 1 square
    bool heldLow = false;    ///< channel B held low (pause, Pause, the end)
    unsigned int line = 0;   ///< program line from 1; 0 for the run's start and end

    bool operator==(const PlayedStep &o) const
    {
        return timeMs == o.timeMs && channel == o.channel && frequency == o.frequency && duty == o.duty &&
               wave == o.wave && heldLow == o.heldLow && line == o.line;
    }
};
