#include "link/Replug.h"

#include "link/DevIO.h"
#include "platform/SerialPort.h"

#include <chrono>
#include <thread>

ReplugEnd restWhenBack(const std::string &name, int timeoutMs, const std::atomic<bool> &cancel, int pollMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DevIO link;
    link.setPort(name.c_str());
    for (;;) {
        if (cancel)
            return ReplugEnd::cancelled;
        // A node that is there may still be the one going away: only a
        // generator that answers counts as back.
        if (platform::serial::present(name.c_str()) && link.restIfThere())
            return ReplugEnd::rested;
        if (std::chrono::steady_clock::now() >= deadline)
            return ReplugEnd::timedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

std::string replugRestedText(const std::string &port)
{
    return "generator rested after the link came back on " + port;
}
