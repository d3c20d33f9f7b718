#include "RemoteControl.h"

#include "StatusFields.h"
#include "Version.h"

RemoteControl::RemoteControl(wxFrame &frame, int field, RunningView windowRuns, DisplayTarget *output)
    : frame(frame), field(field), output(output), windowRuns(windowRuns), alive(std::make_shared<bool>(true))
{
}

RemoteControl::~RemoteControl()
{
    // A client's run ends first, then the server; and a run a client started in between.
    if (instrument)
        instrument->abort();
    if (server)
        server->stop();
    server.reset();
    instrument.reset(); // stops a client's run, with the generator at rest
    show(wxString());
}

wxString RemoteControl::start(const wxString &port, const wxString &where, const wxString &allow)
{
    ScpiServerOptions options;
    const std::string wrong = readServeOptions(where.utf8_string(), allow.utf8_string(), whereKey, allowKey, options);
    if (!wrong.empty())
        return wxString::FromUTF8(wrong);
    link.setPort(port.utf8_string().c_str());
    instrument = std::make_unique<ScpiInstrument>(link, ZELT_VERSION);
    instrument->refuseRunsWhen(
        [this] { return windowRuns ? std::string("the window is running a program") : std::string(); });
    server = std::make_unique<ScpiServer>(*instrument, options);
    server->onClient([this, token = std::weak_ptr<bool>(alive)](const std::string &who) {
        frame.CallAfter([this, token, who] {
            if (token.expired())
                return;
            client = wxString::FromUTF8(who);
            show(who.empty() ? serving : "Remote: " + client + " in control");
        });
    });
    // The client's run on the output page, and its player in the status bar.
    instrument->showRunsOn(&output);
    instrument->onRun([this, token = std::weak_ptr<bool>(alive)](bool on) {
        frame.CallAfter([this, token, on] {
            if (token.expired())
                return;
            const wxString who = client.IsEmpty() ? wxString("a client") : client;
            show(on ? "Remote: " + who + " running"
                    : client.IsEmpty() ? serving : "Remote: " + client + " in control");
        });
    });
    // For *IDN?, as the port's run would find it; never under a run of the
    // window's, whose generator must hear nothing but that run.
    if (!windowRuns)
        instrument->identify();
    const platform::Status listening = server->start();
    if (!listening) {
        server.reset();
        instrument.reset();
        return "Cannot serve on " + where + ": " + wxString::FromUTF8(listening.text());
    }
    serving = "Remote: " + wxString::FromUTF8(platform::net::endpointText(options.address, server->port()));
    show(serving);
    return wxString();
}

void RemoteControl::stopRun()
{
    if (instrument)
        instrument->abort();
}

void RemoteControl::show(const wxString &text)
{
    // Fields count from 0: field 3 needs at least four.
    if (wxStatusBar *bar = frame.GetStatusBar(); bar != nullptr && bar->GetFieldsCount() > field) {
        bar->SetStatusText(text, field);
        fitStatusFields(*bar);
    }
}
