#pragma once
/// After a USB adapter was pulled out mid-run: waiting for the same port to
/// come back (its path, its stable by-id link or its name), and then
/// putting the generator at rest at once, as it kept playing its last step
/// if it kept its power.

#include <atomic>
#include <string>

enum class ReplugEnd {
    rested,     ///< the port came back, a generator answered, and it was put at rest
    timedOut,   ///< the port did not come back in time
    silent,     ///< the port came back, but no generator answered there in time
    cancelled,  ///< asked to stop waiting
    notWatched, ///< nothing names the port's adapter: a device there could be another
};

/// Waits up to `timeoutMs` for the port `name` to come back with a generator
/// on it, looking every `pollMs`; then asks Identify and sends the resting
/// commands. `adapter` is what named the port's adapter when it was opened
/// (DevIO::adapter): nothing is opened, nor a byte sent, until the port
/// there is that adapter again; with no `adapter`, nothing is watched.
/// Ends early when `cancel` becomes true.
ReplugEnd restWhenBack(const std::string &name, const std::string &adapter, int timeoutMs,
                       const std::atomic<bool> &cancel, int pollMs = 250);

/// What the window and the runner say once it was: "generator rested after
/// the link came back on PORT".
std::string replugRestedText(const std::string &port);
/// What they say of the other ends: "PORT did not come back" and the like.
std::string replugEndText(ReplugEnd end, const std::string &port);
