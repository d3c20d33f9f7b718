#pragma once
/// Keeps the computer awake while a program plays, and hears of a sleep
/// that comes all the same in time to put the generator at rest first.
/// Linux asks logind on the system bus: a "block" inhibitor while playing,
/// a "delay" inhibitor for the whole run; Windows sets the thread's
/// execution state and registers for suspend and resume notices.
/// The screen may still turn off.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SleepGuard {
public:
    struct Hooks {
        /// The computer is about to sleep: called on the guard's own thread,
        /// which lets the sleep go on once it returns. It must not take long.
        std::function<void()> beforeSleep;
        /// The computer woke after sleeping `sleptMs`.
        std::function<void(std::int64_t sleptMs)> afterWake;
        /// Said once: the computer cannot be kept awake, or sleep cannot be
        /// heard of, and why (e.g. "no logind: ...").
        std::function<void(const std::string &)> trouble;
    };

    /// Starts watching for sleep; nothing is kept awake yet.
    explicit SleepGuard(Hooks hooks);
    /// Lets everything go, and waits for the guard's thread.
    ~SleepGuard();
    SleepGuard(const SleepGuard &) = delete;
    SleepGuard &operator=(const SleepGuard &) = delete;

    /// Keeps the computer from sleeping (true) or lets it sleep again.
    /// Returns at once; the system is asked on the guard's thread.
    void keepAwake(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
