#pragma once
// File > Remote Control: the window as a SCPI instrument on a socket. It
// has a link of its own to the window's generator, and the window's runs
// and the client's take turns: neither starts while the other plays.

#include "link/DevIO.h"
#include "run/ScpiInstrument.h"
#include "run/ScpiServer.h"
#include "RunningView.h"

#include <wx/frame.h>

#include <atomic>
#include <memory>
#include <string>

class RemoteControl {
public:
    /// Shows itself in `frame`'s status bar field `field`, and a client's
    /// runs on `output` (the "Generator output" page), as the window's own.
    /// The client's runs are refused while `windowRuns`.
    RemoteControl(wxFrame &frame, int field, RunningView windowRuns, DisplayTarget *output = nullptr);
    /// Stops serving; a client's run stops with the generator at rest.
    ~RemoteControl();
    RemoteControl(const RemoteControl &) = delete;
    RemoteControl &operator=(const RemoteControl &) = delete;

    /// Serves on `where` ("[ADDRESS:]PORT") to the networks `allow` for the
    /// generator on `port`: "" when it serves, else why it cannot.
    wxString start(const wxString &port, const wxString &where, const wxString &allow);
    /// A client's run is on, paused or held.
    bool runOn() const { return instrument && instrument->runOn(); }
    /// Stops a client's run, and waits for the generator to rest.
    void stopRun();
    /// The port the clients reach it on.
    std::uint16_t port() const { return server ? server->port() : 0; }

    /// The settings' keys: where it serves, and the networks allowed.
    static constexpr const char *whereKey = "remote_control";
    static constexpr const char *allowKey = "remote_allow";
    /// Where it serves when the settings do not say: this computer only.
    static constexpr const char *defaultWhere = "127.0.0.1:5025";

private:
    /// The page's labels for a client's run: its program is not the
    /// editor's, so no selection, page or editing reaches the window.
    class LabelsOnly : public DisplayTarget {
    public:
        explicit LabelsOnly(DisplayTarget *to) : to(to) {}
        void setLabel(Label which, const char *text) override
        {
            if (to != nullptr && which != ErrorArea)
                to->setLabel(which, text);
        }
        void selectPage(int) override {}
        void setSelection(long, long) override {}
        void setEditable(bool) override {}

    private:
        DisplayTarget *to;
    };

    wxFrame &frame;
    const int field;
    LabelsOnly output;
    wxString client; ///< the address of the client in control, "" when none
    RunningView windowRuns;
    DevIO link;
    std::unique_ptr<ScpiInstrument> instrument;
    std::unique_ptr<ScpiServer> server;
    wxString serving;                 ///< "Remote: 127.0.0.1:5025"
    std::shared_ptr<bool> alive;      ///< the status bar's late news is dropped once this goes

    void show(const wxString &text);
};
