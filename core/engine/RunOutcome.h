#pragma once

#include <cstdint>
#include <string>

/// How a run went: the engine's one report at its end, and what its check
/// found before the run pass.
struct RunOutcome {
    unsigned long runId = 0;     ///< the number the engine's owner gave the run
    bool testPassed = false;     ///< the program passed its check
    bool programError = false;   ///< a program error was reported, by the check or the run
    std::string error;           ///< that error as shown, "" when none was
    unsigned int errorLine = 0;  ///< the program line of that error, from 1
    int linkError = 0;           ///< the system's code of the first write to the generator that failed, 0 if none
    bool generatorFound = false; ///< the run's own query found a generator, so its commands reached one
    unsigned long lateSteps = 0; ///< steps whose commands took longer on the line than their dwell
    std::int64_t lateUs = 0;     ///< how much longer, in all
    unsigned long heldUps = 0;   ///< times the engine woke far later than it asked to
    std::int64_t heldUpUs = 0;   ///< by how much in all
    bool totalKnown = false;     ///< the check could tell the run time in advance
    bool totalTooLong = false;   ///< that time outgrew what the check can count
    std::int64_t totalMs = 0;    ///< the run time the check added up, in ms
    std::int64_t elapsedMs = 0;  ///< program time played
};
