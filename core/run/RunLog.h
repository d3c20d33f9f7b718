#pragma once
/// The record of a run's steps as they went out: each step in program time,
/// and the time its commands had left the port, from the run's start. The
/// window's Save Run Log and its played line, and the runner's --log, read
/// this one record.

#include "run/RunProgress.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class RunLog : public RunProgress {
public:
    /// Keeps the first `keep` steps in memory (0: none, for a log that is
    /// only written as it goes). `sent` hears each step as it went out, with
    /// timeMs the ms since the run began; on the engine's thread, it must
    /// not block.
    explicit RunLog(std::size_t keep = 0, std::function<void(const PlayedStep &sent)> sent = nullptr);

    void stepPlayed(const PlayedStep &step) override;

    /// The steps kept, in program time.
    std::vector<PlayedStep> played() const;
    /// The steps kept, each at the time it went out, counted from the first
    /// one's program time: a Skip, Pause or Hold shows as the shift it made.
    std::vector<PlayedStep> asSent() const;
    /// The steps kept as CSV, in the columns of a plan, with the time each
    /// went out: the header line first.
    std::string csv() const;
    /// The last step played on `channel` (0 for A, 1 for B); a silent one before any.
    PlayedStep lastOf(int channel) const;
    /// The wall time since the run began: what it has played, its pauses,
    /// holds and skips included.
    std::int64_t sinceStartMs() const;
    /// Whether any step was kept.
    bool empty() const;
    /// The run had more steps than were kept.
    bool cut() const;

    /// About 240 MB of steps: hours of the fastest sweeps.
    static constexpr std::size_t windowKeep = 5000000;

private:
    const std::size_t keep;
    const std::function<void(const PlayedStep &)> sent;
    const std::int64_t startUs;
    mutable std::mutex logMu;
    std::vector<PlayedStep> steps;
    std::vector<std::int64_t> sentMs;
    PlayedStep lastOn[2];
    bool wasCut = false;
};
