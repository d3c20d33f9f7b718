#include "OneWindow.h"

#include "platform/Files.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <cstdlib>


namespace {

const char topicName[] = "zelt window";

using Take = std::function<void(const OneWindow::Request &)>;

/// One later start's connection: its request is taken once the socket's
/// event is over, so that a question it asks (save the changed text?) is
/// not asked inside it.
class TakeConnection : public wxConnection {
public:
    explicit TakeConnection(Take take) : take(std::move(take)) {}

    bool OnExecute(const wxString &, const void *data, size_t size, wxIPCFormat format) override
    {
        OneWindow::Request r;
        if (!OneWindow::decode(GetTextFromData(data, size, format), r))
            return false;
        wxTheApp->CallAfter([t = take, r] { t(r); });
        return true;
    }

private:
    Take take;
};

class Server : public wxServer {
public:
    explicit Server(Take take) : take(std::move(take)) {}

    wxConnectionBase *OnAcceptConnection(const wxString &topic) override
    {
        return topic == topicName ? new TakeConnection(take) : nullptr;
    }

private:
    Take take;
};

/// The user's own folder for the lock and the channel: the runtime folder,
/// which only the user may enter, or else the home folder.
wxString userFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && wxDirExists(wxString::FromUTF8(runtime)))
        return wxString::FromUTF8(runtime);
    return wxGetHomeDir();
}

/// One window per user and display: a file opened in one session must not
/// go to a window on a screen that nobody there sees. Windows keeps the
/// names of each session apart itself.
wxString displaySuffix()
{
#ifdef _WIN32
    return wxString();
#else
    wxString display;
    if (!wxGetEnv("WAYLAND_DISPLAY", &display))
        wxGetEnv("DISPLAY", &display);
    for (wxUniCharRef c : display)
        if (!wxIsalnum(c))
            c = '_';
    return display.IsEmpty() ? wxString() : "-" + display;
#endif
}

} // namespace

OneWindow::OneWindow() : folder(userFolder()), checker(std::make_unique<wxSingleInstanceChecker>())
{
    if (!checker->Create("zelt-window-" + wxGetUserId() + displaySuffix(), folder))
        checker.reset(); // no lock to be had: every start opens a window, as before
}

OneWindow::~OneWindow() = default;

bool OneWindow::another() const
{
    return checker && checker->IsAnotherRunning();
}

wxString OneWindow::service() const
{
#ifdef _WIN32
    return "Zelt window " + wxGetUserId();
#else
    return folder + "/zelt-window" + displaySuffix();
#endif
}

bool OneWindow::handOver(const Request &r)
{
    wxLogNull quiet; // a window that has gone is no error of this start's
    wxClient client;
    std::unique_ptr<wxConnectionBase> c(client.MakeConnection("localhost", service(), topicName));
    if (!c)
        return false;
    const bool sent = c->Execute(encode(r));
    c->Disconnect();
    return sent;
}

void OneWindow::serve(Take take)
{
#ifndef _WIN32
    // This is the one window: a socket left by one that ended is nobody's.
    (void)platform::removeFile(service().utf8_string());
#endif
    auto s = std::make_unique<Server>(std::move(take));
    wxLogNull quiet;
    if (!s->Create(service()))
        return; // later starts open windows of their own, as before
#ifndef _WIN32
    // The user's alone, also where the home folder holds it.
    wxFileName(service()).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE);
#endif
    server = std::move(s);
}

OneWindow::Request OneWindow::requestOf(const wxArrayString &args)
{
    Request r;
    if (args.GetCount() == 2 && !args[1].StartsWith("-")) {
        r.kind = Request::Kind::open;
        r.path = wxFileName(args[1]).GetAbsolutePath();
    } else if (args.GetCount() == 3 && args[1] == "-r") {
        r.kind = Request::Kind::run;
        r.path = wxFileName(args[2]).GetAbsolutePath();
    }
    return r;
}

wxString OneWindow::encode(const Request &r)
{
    switch (r.kind) {
    case Request::Kind::open: return "open\t" + r.path;
    case Request::Kind::run: return "run\t" + r.path;
    case Request::Kind::raise: break;
    }
    return "raise";
}

bool OneWindow::decode(const wxString &text, Request &r)
{
    if (text == "raise") {
        r = Request{};
        return true;
    }
    const wxString kind = text.BeforeFirst('\t'), path = text.AfterFirst('\t');
    if (!text.Contains("\t") || path.IsEmpty() || !wxFileName(path).IsAbsolute())
        return false;
    if (kind == "open")
        r.kind = Request::Kind::open;
    else if (kind == "run")
        r.kind = Request::Kind::run;
    else
        return false;
    r.path = path;
    return true;
}
