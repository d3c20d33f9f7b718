#include "Serve.h"

#include "platform/StopSignals.h"
#include "Printable.h"
#include "run/ScpiServer.h"
#include "Version.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr int failure = 2;

int refuse(const std::string &why)
{
    std::fprintf(stderr, "zelt-run: %s\n", printable(why).c_str());
    return failure;
}

} // namespace

int serveScpi(DevIO &link, const ServeRequest &r)
{
    ScpiServerOptions options;
    if (const std::string wrong = readServeOptions(r.where, r.allow, "--serve", "--allow", options); !wrong.empty())
        return refuse(wrong);
    options.idleMs = r.idleS * 1000;
    options.vxi11 = r.vxi11;

    // Before any thread starts, so that every thread leaves the signals to it.
    platform::StopSignals stopSignals;
    std::mutex mu;
    std::condition_variable heard;
    int signal = 0;
    std::string error;
    if (!stopSignals.listen(
            [&](int s) {
                {
                    std::lock_guard<std::mutex> lock(mu);
                    if (signal == 0)
                        signal = s;
                }
                heard.notify_all();
            },
            error))
        return refuse(error);

    ScpiInstrument instrument(link, ZELT_VERSION);
    instrument.identify();
    // A line for each run too, for a service's journal.
    instrument.onRun([](bool on) { std::fprintf(stderr, "zelt-run: %s\n", on ? "a run started" : "the run ended"); });
    ScpiServer server(instrument, options);
    server.onEvent([](const std::string &e) { std::fprintf(stderr, "zelt-run: %s\n", e.c_str()); });
    const platform::Status serving = server.start();
    if (!serving) {
        stopSignals.stopListening();
        return refuse("cannot serve on " + r.where + ": " + serving.text());
    }
    std::fprintf(stderr, "zelt-run: serving SCPI on %s\n", platform::net::endpointText(options.address, server.port()).c_str());
    std::fflush(stderr);
    {
        std::unique_lock<std::mutex> lock(mu);
        heard.wait(lock, [&] { return signal != 0; });
    }
    // The signal ends any run first, with the generator at rest, then the
    // server; and a run a client started in between.
    instrument.abort();
    server.stop();
    instrument.abort();
    stopSignals.stopListening();
    return platform::StopSignals::exitStatus(signal);
}
