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

/// "[ADDRESS:]PORT" into `o`; "" when it is good, else what is wrong.
std::string readWhere(const std::string &where, ScpiServerOptions &o)
{
    const std::size_t colon = where.rfind(':');
    const std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
    if (colon != std::string::npos && !platform::net::parseAddress(where.substr(0, colon), o.address))
        return "--serve takes [ADDRESS:]PORT, with ADDRESS such as 127.0.0.1 or 0.0.0.0";
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port) > 65535)
        return "--serve takes a port from 0 to 65535";
    o.port = static_cast<std::uint16_t>(std::stol(port));
    return std::string();
}

} // namespace

int serveScpi(DevIO &link, const ServeRequest &r)
{
    ScpiServerOptions options;
    if (const std::string wrong = readWhere(r.where, options); !wrong.empty())
        return refuse(wrong);
    for (std::size_t at = 0; !r.allow.empty() && at <= r.allow.size();) {
        const std::size_t comma = std::min(r.allow.find(',', at), r.allow.size());
        Network n;
        if (!parseNetwork(r.allow.substr(at, comma - at), n))
            return refuse("--allow takes networks such as 192.168.1.0/24, separated by commas: " + r.allow);
        options.allow.push_back(n);
        at = comma + 1;
    }
    // Anyone who can reach a LAN address could drive the generator: that
    // takes the networks allowed, in so many words.
    const bool loopback = (options.address >> 24) == 127;
    if (!loopback && options.allow.empty())
        return refuse("--serve on " + platform::net::addressText(options.address) +
                      " needs --allow with the networks that may connect: SCPI has no login");
    options.idleMs = r.idleS * 1000;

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
    ScpiServer server(instrument, options);
    server.onEvent([](const std::string &e) { std::fprintf(stderr, "zelt-run: %s\n", e.c_str()); });
    const platform::Status serving = server.start();
    if (!serving) {
        stopSignals.stopListening();
        return refuse("cannot serve on " + r.where + ": " + serving.text());
    }
    std::fprintf(stderr, "zelt-run: serving SCPI on %s:%u\n", platform::net::addressText(options.address).c_str(),
                 static_cast<unsigned>(server.port()));
    std::fflush(stderr);
    {
        std::unique_lock<std::mutex> lock(mu);
        heard.wait(lock, [&] { return signal != 0; });
    }
    // The signal ends the server and any run, with the generator at rest.
    server.stop();
    instrument.abort();
    stopSignals.stopListening();
    return platform::StopSignals::exitStatus(signal);
}
