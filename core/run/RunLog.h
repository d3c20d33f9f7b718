#pragma once
/// The record of a run's steps as they went out: each step in program time,
/// and the time its commands had left the port, from the run's start. The
/// window's Save Run Log and its played line, and the runner's --log, read
/// this one record.

#include "run/RunProgress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

    /// How many steps are kept.
    std::size_t size() const;
    /// Hands `each` the steps kept, in order, each at the time it went out,
    /// counted from the first one's program time: a Skip, Pause or Hold
    /// shows as the shift it made. Nothing is copied to do it.
    void forEachSent(const std::function<void(const PlayedStep &)> &each) const;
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

    /// A day of 10 ms steps, in 240 MB at most.
    static constexpr std::size_t windowKeep = 10000000;

    /// A kept step in 24 bytes: what a played line and a CSV row need.
    struct Kept {
        double frequency;
        double duty;
        /// From the low bits up: held low (1), wave (1), channel (1), the
        /// program line (23), the ms since the run began when it went out (38).
        std::uint64_t packed;
    };

private:
    /// Blocks of this many, so that the log grows by a block, never by a
    /// copy of all it holds.
    static constexpr std::size_t blockSteps = 1 << 16;
    const std::size_t keep;
    const std::function<void(const PlayedStep &)> sent;
    const std::int64_t startUs;
    mutable std::mutex logMu;
    std::vector<std::unique_ptr<Kept[]>> blocks;
    std::size_t count = 0;
    std::int64_t firstProgramMs = 0;
    PlayedStep lastOn[2];
    bool wasCut = false;
    void forEachKept(const std::function<void(const PlayedStep &, std::int64_t sentMs)> &each) const;
};
