#pragma once
// One window of Zelt per user: a later start (a program file double-clicked
// while Zelt is open) hands its file to the window already open, which
// opens it, and ends. The channel is the user's own: a socket in the
// user's runtime folder on Linux, a DDE service of the user's session on
// Windows.

#include <wx/arrstr.h>
#include <wx/ipc.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class wxSingleInstanceChecker;

class OneWindow {
public:
    /// What a later start asks of the window.
    struct Request {
        enum class Kind { raise, open, run } kind = Kind::raise;
        wxString path; ///< absolute; empty for raise
    };

    OneWindow();
    ~OneWindow();
    OneWindow(const OneWindow &) = delete;
    OneWindow &operator=(const OneWindow &) = delete;

    /// A window of this user's is open already.
    bool another() const;
    /// Hands `r` to that window: false when it did not take it (it is
    /// closing, say), and this start should open its own.
    bool handOver(const Request &r);
    /// This is the window: later starts' requests go to `take`, on the
    /// window's thread.
    void serve(std::function<void(const Request &)> take);

    /// The request that the command line `args` (the program's name first) makes.
    static Request requestOf(const wxArrayString &args);
    /// A request as it crosses the channel, and back; false for anything else.
    static wxString encode(const Request &r);
    static bool decode(const wxString &text, Request &r);

private:
    wxString folder;
    std::unique_ptr<wxSingleInstanceChecker> checker;
    std::unique_ptr<wxServer> server;
    wxString service() const;
};
