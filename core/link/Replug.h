#pragma once
/// After a USB adapter was pulled out mid-run: waiting for the same port to
/// come back (its path, its stable by-id link or its name), and then
/// putting the generator at rest at once, as it kept playing its last step
/// if it kept its power.

#include <atomic>
#include <string>

enum class ReplugEnd {
    rested,    ///< the port came back, a generator answered, and it was put at rest
    timedOut,  ///< the port did not come back in time
    cancelled, ///< asked to stop waiting
};

/// Waits up to `timeoutMs` for the port `name` to come back with a generator
/// on it, looking every `pollMs`; then asks Identify and sends the resting
/// commands. Ends early when `cancel` becomes true.
ReplugEnd restWhenBack(const std::string &name, int timeoutMs, const std::atomic<bool> &cancel, int pollMs = 250);

/// What the window and the runner say once it was: "generator rested after
/// the link came back on PORT".
std::string replugRestedText(const std::string &port);
