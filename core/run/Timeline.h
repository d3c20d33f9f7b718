#pragma once
/// What a program will put on the generator, step by step: a dry run of the
/// engine itself, against no link and a clock that jumps, heard through its
/// step observer. The preview plot and `zelt-run --plan` both draw on it.

#include "engine/FGen.h"
#include "engine/PlayedStep.h"
#include "link/GeneratorModel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FGen;

/// The steps of a plan: a played step without its time on the wire, in 32
/// bytes, kept in blocks so that a plan of a million steps grows without a
/// copy of all it holds. Read by value.
class PlanSteps {
public:
    void push_back(const PlayedStep &s);
    PlayedStep operator[](std::size_t i) const;
    std::int64_t timeMsAt(std::size_t i) const { return at(i).timeMs; }
    /// The first step that starts after `ms`; size() when none does.
    std::size_t firstAfter(std::int64_t ms) const;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    class const_iterator {
    public:
        const_iterator(const PlanSteps &steps, std::size_t i) : steps(&steps), i(i) {}
        PlayedStep operator*() const { return (*steps)[i]; }
        const_iterator &operator++()
        {
            ++i;
            return *this;
        }
        bool operator!=(const const_iterator &o) const { return i != o.i; }

    private:
        const PlanSteps *steps;
        std::size_t i;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, count}; }

private:
    struct Kept {
        std::int64_t timeMs;
        double frequency;
        double duty;
        std::uint32_t line;
        std::uint8_t channel;
        std::uint8_t wave;
        bool heldLow;
    };
    static constexpr std::size_t blockSteps = 1 << 14;
    const Kept &at(std::size_t i) const { return blocks[i / blockSteps][i % blockSteps]; }

    std::vector<std::unique_ptr<Kept[]>> blocks;
    std::size_t count = 0;
};

struct Timeline {
    /// Why the timeline ends before the program does.
    enum class Cut { none, programTime, steps, cancelled };

    PlanSteps steps;
    std::int64_t endMs = 0;     ///< program time at which the dry run ended
    Cut cut = Cut::none;
    bool passed = false;        ///< the program passed its check
    std::string error;          ///< its error, as the run display shows it
    unsigned int errorLine = 0; ///< the error's program line, from 1
    bool totalKnown = false;    ///< the check could tell the run time
    std::int64_t totalMs = 0;   ///< the run time the check told
    /// The lines whose steps' commands take longer on the line than their dwell.
    std::vector<SlowLine> slowLines;
    /// How long the dry run takes on a line at 19200 baud: its program time
    /// and what the slow lines add to it.
    std::int64_t lineMs = 0;
};

/// Where a timeline stops: programs without a known end never end by
/// themselves.
struct TimelineLimits {
    std::int64_t programMs = 60 * 60 * 1000; ///< the first hour, of a program without a known end
    std::size_t steps = 1000000; ///< the program's own steps, beside its starting state and its rest
    /// Statements without any step or wait (a `goto` loop) also end it.
    std::uint64_t statements = 20000000;
};

/// Works out timelines; one at a time, cancellable from any thread.
class TimelinePlanner {
public:
    /// The dry run of `program` on a generator like `model`, on the calling thread.
    Timeline plan(const std::string &program, const GeneratorModel &model, const TimelineLimits &limits = {});
    /// Ends the plan in progress, if any, and the next one at once.
    void cancel();

private:
    std::mutex mu;
    FGen *engine = nullptr;
    std::atomic<bool> cancelled{false};
};

/// Why a timeline was cut, in words for the page and for stderr; "" when it was not.
std::string cutReason(const Timeline &t, const TimelineLimits &limits = {});

/// The CSV header of timelines: "t_ms,channel,frequency_hz,duty_pct,wave,line".
extern const char timelineCsvHeader[];
/// One step as a CSV row with its line end. Channel "A" or "B"; wave "sine"
/// or "square", or "low" with frequency 0 while channel B is held low.
std::string timelineCsvRow(const PlayedStep &step);
/// The rows of all the steps of `t`, without the header.
std::string timelineCsvRows(const Timeline &t);
