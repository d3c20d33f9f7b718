#pragma once
/// Time for the engine: a steady clock in the product, a manual one in tests,
/// and the flags through which the window wakes a waiting engine.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

/// Counts flag changes; a wait ends when the count moves.
class Waker {
public:
    std::uint64_t generation() const;
    void notify();
    /// Waits until the count differs from `seen`, or until `deadline`.
    void waitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);
    /// Waits until the count differs from `seen`.
    void wait(std::uint64_t seen);

private:
    mutable std::mutex mu;
    std::condition_variable cv;
    std::uint64_t gen = 0;
};

/// A boolean shared between the window and the engine. Every assignment
/// wakes the engine, so a command takes effect at once, not at a poll.
class Flag {
public:
    explicit Flag(Waker &w) : waker(w) {}
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;

    Flag &operator=(bool b)
    {
        value.store(b);
        waker.notify();
        return *this;
    }
    operator bool() const { return value.load(); }

private:
    std::atomic<bool> value{false};
    Waker &waker;
};

class Clock {
public:
    virtual ~Clock() = default;
    /// Microseconds since an arbitrary start.
    virtual std::int64_t nowUs() = 0;
    /// Returns when nowUs() has reached `deadlineUs` (never, if negative) or
    /// when `waker` has moved past `seen`, whichever comes first.
    virtual void waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs) = 0;
};

class SteadyClock : public Clock {
public:
    std::int64_t nowUs() override;
    void waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs) override;
};

/// Time that moves only when the engine waits: each wait jumps straight to
/// its deadline, or to the next scheduled action if that comes first.
/// Waits take no real time, and a test of Pause, Hold or Skip gives the
/// same result every time.
class ManualClock : public Clock {
public:
    /// Runs `action` on the engine's thread when the clock reaches `ms`.
    void at(std::int64_t ms, std::function<void()> action);
    std::int64_t nowUs() override;
    void waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs) override;

private:
    std::mutex mu;
    std::int64_t now = 0;
    std::multimap<std::int64_t, std::function<void()>> actions;
};
