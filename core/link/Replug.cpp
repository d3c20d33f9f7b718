#include "link/Replug.h"

#include "link/DevIO.h"
#include "platform/Ports.h"
#include "platform/SerialPort.h"

#include <chrono>
#include <thread>

ReplugEnd restWhenBack(const std::string &name, const std::string &adapter, int timeoutMs,
                       const std::atomic<bool> &cancel, int pollMs)
{
    if (adapter.empty())
        return ReplugEnd::notWatched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DevIO link;
    link.setPort(name.c_str());
    bool cameBack = false;
    for (;;) {
        if (cancel)
            return ReplugEnd::cancelled;
        // The next adapter plugged in may take the name: a printer, another
        // instrument. Only the same one is opened. And a node that is there
        // may still be the one going away: only a generator that answers
        // counts as back.
        if (platform::serial::present(name.c_str()) && platform::serial::portIdentity(name) == adapter) {
            cameBack = true;
            if (link.restIfThere())
                return ReplugEnd::rested;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return cameBack ? ReplugEnd::silent : ReplugEnd::timedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

std::string replugEndText(ReplugEnd end, const std::string &port)
{
    switch (end) {
    case ReplugEnd::rested: return replugRestedText(port);
    case ReplugEnd::timedOut: return port + " did not come back";
    case ReplugEnd::silent: return port + " came back, but no generator answered there";
    case ReplugEnd::cancelled: return "stopped waiting for " + port;
    case ReplugEnd::notWatched:
        return port + " is not watched for its return: nothing tells that a device there would be the same adapter";
    }
    return "";
}

std::string replugRestedText(const std::string &port)
{
    return "generator rested after the link came back on " + port;
}
