// Zelt: plays frequency programs on a two-channel generator.

#include "MyFrame.h"
#include "OneWindow.h"
#include "platform/Arguments.h"
#include "platform/Files.h"
#include "platform/StopSignals.h"
#include "Version.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: zelt [FILE | -r FILE]\n"
    "\n"
    "Opens the window of Zelt, which plays frequency programs on a two-channel\n"
    "generator over a serial port.\n"
    "  FILE      open FILE in the editor\n"
    "  -r FILE   open FILE and run it at once\n"
    "  --help    show this text\n"
    "  --version show the version\n";

/// The stop signals of the process, taken before the toolkit starts its threads.
platform::StopSignals *stopSignals = nullptr;
/// The first stop signal that came, 0 while none has.
std::atomic<int> stoppedBy{0};

} // namespace

class MyApp : public wxApp {
public:
    bool OnInit() override
    {
        // A program file opened while Zelt is open goes to its window.
        oneWindow = std::make_unique<OneWindow>();
        if (oneWindow->another() && oneWindow->handOver(OneWindow::requestOf(argv.GetArguments()))) {
            handedOver = true;
            return true;
        }
        // In pixels of 96 DPI: a screen at 150 % gets a window as large to the eye.
        auto *frame = new MyFrame("Zelt", wxWindow::FromDIP(wxPoint(50, 50), nullptr),
                                  wxWindow::FromDIP(wxSize(640, 480), nullptr), wxDEFAULT_FRAME_STYLE,
                                  argv.GetArguments());
        frame->Show(true);
        oneWindow->serve([](const OneWindow::Request &r) {
            auto *window = dynamic_cast<MyFrame *>(wxTheApp->GetTopWindow());
            if (window != nullptr && !window->IsBeingDeleted())
                window->takeRequest(r);
        });
        Bind(wxEVT_QUERY_END_SESSION, &MyApp::onQueryEndSession, this);
        Bind(wxEVT_END_SESSION, &MyApp::onQueryEndSession, this);
        // A stop signal (SIGTERM from a logout or shutdown, SIGHUP, Ctrl-C in
        // the terminal) closes the window as its close box does, so that the
        // generator is put at rest first.
        std::string error;
        if (stopSignals != nullptr &&
            !stopSignals->listen(
                [this](int signal) {
                    int none = 0;
                    if (stoppedBy.compare_exchange_strong(none, signal))
                        CallAfter([] {
                            // The window may have closed meanwhile.
                            auto *frame = dynamic_cast<MyFrame *>(wxTheApp->GetTopWindow());
                            if (frame != nullptr && !frame->IsBeingDeleted())
                                frame->closeForSignal();
                        });
                },
                error))
            std::fprintf(stderr, "zelt: stop signals will end the window at once: %s\n", error.c_str());
        return true;
    }

    /// A logout or shutdown ends a run at once, with the generator at rest:
    /// nobody may be there to answer whether to stop it.
    void onQueryEndSession(wxCloseEvent &event)
    {
        if (auto *frame = dynamic_cast<MyFrame *>(GetTopWindow()))
            frame->sessionEnds();
        event.Skip();
    }

    int OnRun() override
    {
        return handedOver ? 0 : wxApp::OnRun();
    }

    int OnExit() override
    {
        oneWindow.reset();
        if (stopSignals != nullptr)
            stopSignals->stopListening();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<OneWindow> oneWindow;
    bool handedOver = false; ///< this start's file went to the window already open
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char **argv)
{
    // Answered before the toolkit starts, so that they work without a display.
    const bool version = argc == 2 && std::strcmp(argv[1], "--version") == 0;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (version || help) {
        if (version)
            std::printf("zelt %s\n", ZELT_VERSION);
        else
            std::fputs(usage, stdout);
        // What was printed has to arrive: a full disk or a closed output is an error.
        const platform::Status closed = platform::closeStream(stdout);
        if (closed)
            return 0;
        std::fprintf(stderr, "zelt: cannot write the output: %s\n", closed.text().c_str());
        return 2;
    }
    // Before the toolkit starts any thread, so that every thread leaves the
    // signals to the listener.
    platform::StopSignals signals;
    stopSignals = &signals;
#ifdef __WXGTK__
    // The window draws nothing with OpenGL; left on, the toolkit loads the
    // system's GL driver to choose a visual, some 50 MB of a small board's memory.
    if (!wxGetEnv("GDK_GL", nullptr))
        wxSetEnv("GDK_GL", "disable");
#endif
#ifdef _WIN32
    // The command line as the system holds it, wide: a file named outside
    // the ANSI code page (opened by its association, say) comes whole.
    std::vector<std::wstring> wide;
    for (const std::string &a : platform::utf8Arguments(argc, argv))
        wide.push_back(wxString::FromUTF8(a).ToStdWstring());
    std::vector<wchar_t *> wideArgv;
    for (std::wstring &w : wide)
        wideArgv.push_back(&w[0]);
    wideArgv.push_back(nullptr);
    int wideArgc = static_cast<int>(wide.size());
    const int status = wxEntry(wideArgc, wideArgv.data());
#else
    const int status = wxEntry(argc, argv);
#endif
    stopSignals = nullptr;
    const int signal = stoppedBy.load();
    if (signal == 0)
        return status;
    // The generator is at rest: end as the signal would have ended the window.
    std::fflush(nullptr);
    if (platform::StopSignals::dumpsCore(signal))
        platform::StopSignals::endAsSignalled(signal);
    return platform::StopSignals::exitStatus(signal);
}
