/*
 * Provides the engine's waits, in real time or in simulated time. A caller reads the waker's
 * generation, checks its flags, then waits with the number it read; a notify in between has
 * already moved the count, so the wait returns at once and no change is missed.
 */
#include "engine/Clock.h"

std::uint64_t Waker::generation() const
{
    std::lock_guard<std::mutex> lock(mu);
    return gen;
}

void Waker::notify()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        ++gen;
    }
    cv.notify_all();
}

void Waker::waitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, deadline, [&] { return gen != seen; });
}

void Waker::wait(std::uint64_t seen)
{
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return gen != seen; });
}

std::int64_t SteadyClock::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyClock::waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs)
{
    if (deadlineUs < 0)
        waker.wait(seen);
    else
        waker.waitUntil(seen, std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs)));
}

void ManualClock::at(std::int64_t ms, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mu);
    actions.emplace(ms * 1000, std::move(action));
}

std::int64_t ManualClock::nowUs()
{
    std::lock_guard<std::mutex> lock(mu);
    return now;
}

void ManualClock::waitUntil(Waker &waker, std::uint64_t seen, std::int64_t deadlineUs)
{
    if (waker.generation() != seen)
        return;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mu);
        auto next = actions.begin();
        // An action due exactly at the deadline still runs. Each call runs one action at most, so
        // the caller has to wait again to reach a later deadline.
        if (next != actions.end() && (deadlineUs < 0 || next->first <= deadlineUs)) {
            // An action scheduled for a time already past runs without turning the clock back.
            if (next->first > now)
                now = next->first;
            action = std::move(next->second);
            actions.erase(next);
        } else if (deadlineUs < 0) {
            now += 3600LL * 1000000; // nothing will come: let an hour pass
        } else if (deadlineUs > now) {
            now = deadlineUs;
        }
    }
    // Runs after the mutex is released, so the action may itself call at() or nowUs().
    if (action)
        action();
}
