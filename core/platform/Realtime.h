#pragma once
/// Real-time scheduling for the engine's thread while it plays, where the
/// system grants it: directly (root, or RLIMIT_RTPRIO), or through
/// RealtimeKit on the system bus, as desktop audio programs get it. Where it
/// is refused the thread keeps normal scheduling, quietly.

#include <cstdint>
#include <string>

namespace platform::realtime {

/// The SCHED_FIFO priority asked for: low, above every normal thread and
/// below the system's own real-time threads.
constexpr int priority = 10;

/// CPU time the thread may use between two waits before it gives real-time
/// scheduling back, so that a program that never waits cannot hog a core.
constexpr std::int64_t cpuLimitUs = 50000;

/// Shortens the calling thread's timer slack and asks for real-time
/// scheduling. Returns what it got, in words, e.g. "real-time (SCHED_FIFO,
/// priority 10)" or "normal (real-time refused: Operation not permitted)".
std::string raise(bool *granted);

/// Back to normal scheduling for the calling thread.
void lower();

/// CPU time the calling thread has used, in microseconds.
std::int64_t threadCpuUs();

/// CPU time the whole process has used, in microseconds.
std::int64_t processCpuUs();

} // namespace platform::realtime
