#pragma once
/// The time a run's commands take on the line (19200 baud, 8N1), as the
/// engine counts it: when the line is free again, which steps their own
/// commands made late, and the program lines whose steps send more than
/// their dwell allows. It knows no link and no clock: it is given the
/// link's byte count and the engine's time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The steps of one program line whose commands take longer on the line
/// than their dwell (at 19200 baud, 8N1).
struct SlowLine {
    unsigned int line = 0;     ///< program line, from 1
    std::size_t bytes = 0;     ///< what its first such step sends
    std::int64_t dwellMs = 0;  ///< and dwells
    unsigned long steps = 0;   ///< how many of its steps do
    std::int64_t extraUs = 0;  ///< how much longer than their dwells they take, in all
};

/// "line 3: each step sends 4 bytes (2.1 ms at 19200 baud) but dwells 1 ms;
/// the run will take 1.1 ms longer than its dwells".
std::string slowLineText(const SlowLine &s);

class LineTime {
public:
    /// The engine sent `n` bytes, or would have (a dry run).
    void sent(std::uint64_t n) { bytesSent += n; }
    /// The line's time is counted from here, where the link has taken
    /// `linkBytes` in all: what went before has left.
    void startCounting(std::uint64_t linkBytes);
    /// When the bytes the link has taken (`linkBytes` in all) will have left
    /// the port, in us of the engine's clock: those taken since the last
    /// count start at `fromUs` at the earliest, after the ones before them,
    /// each taking a byte's time; -1 before any.
    std::int64_t freeAt(std::uint64_t linkBytes, std::int64_t fromUs);

    /// The run pass puts the generator in its starting state: that step
    /// outlasts its millisecond by design and is never late.
    void setStartingState(bool on) { starting = on; }
    bool inStartingState() const { return starting; }
    /// The program's own steps are counted from here.
    void programStarts() { bytesAtStep = bytesSent; }
    /// A step of `millis` ms on program line `line` (0: none), whose
    /// commands were sent since the last step: their time on the line in
    /// us. Notes the line when they take longer than the step.
    std::int64_t step(std::int64_t millis, unsigned int line);
    /// The step ended undisturbed after `millis` ms, its commands having
    /// taken `lineUs` on the line: late by what they outlasted it.
    void ended(std::int64_t millis, std::int64_t lineUs);

    const std::vector<SlowLine> &slowLines() const { return slow; }
    unsigned long lateSteps() const { return late; }
    std::int64_t lateUs() const { return lateTotalUs; }

private:
    static constexpr std::size_t maxSlowLines = 1000;
    std::uint64_t bytesSent = 0;   ///< every byte the engine has sent, or would have (a dry run)
    std::uint64_t bytesAtStep = 0; ///< that count at the last step
    std::uint64_t linkCounted = 0; ///< the link's byte count when last counted
    std::int64_t lineFreeNs = -1;  ///< when the bytes counted so far leave the line, -1 before any
    bool starting = false;
    std::vector<SlowLine> slow;    ///< by line, in the order found
    unsigned long late = 0;        ///< steps that the line made late
    std::int64_t lateTotalUs = 0;  ///< by how much in all
};
