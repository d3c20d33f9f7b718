#pragma once
/// The signals that ask a running program to end. While an object of this
/// class lives they no longer end the process: each reaches a handler on a
/// thread of its own, so that the program can stop its run first and leave
/// the generator at rest.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class StopSignals {
public:
    /// Takes the stop signals from the process: every signal whose default
    /// is to end it and that can be caught, except those ignored here
    /// (a closed pipe, a file-size limit, which make the write fail instead,
    /// and the two user signals). Create it before any other thread starts,
    /// so that every thread leaves these signals to it.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    /// From now on each stop signal calls `onStop` with its number, on the
    /// listening thread. False, with the reason in `error`, when the signals
    /// cannot be listened to.
    bool listen(std::function<void(int)> onStop, std::string &error);

    /// Stops listening: once it returns, `onStop` is called no more (the
    /// signals still do not end the process). Call it before what `onStop`
    /// uses goes away.
    void stopListening();

    /// What asks a program to end on this system, for its help text:
    /// "SIGTERM, SIGHUP, ..." or "Ctrl+Break, closing the console, ...".
    static const char *described();

    /// The conventional exit status of a process that a signal ended.
    static int exitStatus(int signal) { return 128 + signal; }

    /// The signal's default action ends the process with a core dump.
    static bool dumpsCore(int signal);
    /// Ends the process by `signal`'s own default action, its core dump
    /// included, once the program has done what it must first. Returns only
    /// where the system has no such signals.
    static void endAsSignalled(int signal);

private:
    struct Impl; // what each system listens with
    std::unique_ptr<Impl> impl;
};

} // namespace platform
