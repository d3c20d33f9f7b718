#pragma once
// The window's one answer to "is a run on?", for the parts that only ask.

#include <atomic>

/// Whether the window's run is on, as the run view that starts and ends it
/// keeps it: from the Run command to the window's taking of its end, the
/// identity query and the end's display included. Read on any thread.
class RunningView {
public:
    RunningView() = default;
    explicit RunningView(const std::atomic<bool> &on) : on(&on) {}
    /// Reads as the flag it stands for, as an atomic flag would.
    operator bool() const { return on != nullptr && on->load(); }

private:
    const std::atomic<bool> *on = nullptr;
};
