#include "link/LinkPeer.h"

#include <map>
#include <mutex>

namespace linkPeers {

namespace {

std::mutex mu;
std::map<std::string, Opener> &peers()
{
    static std::map<std::string, Opener> all;
    return all;
}

} // namespace

void add(const std::string &name, Opener open)
{
    std::lock_guard<std::mutex> lock(mu);
    peers()[name] = std::move(open);
}

void remove(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mu);
    peers().erase(name);
}

std::unique_ptr<LinkPeer> open(const std::string &name)
{
    Opener opener;
    {
        std::lock_guard<std::mutex> lock(mu);
        const auto it = peers().find(name);
        if (it == peers().end())
            return nullptr;
        opener = it->second;
    }
    // Outside the lock: an opener may add names of its own (an emulator in
    // the process does).
    return opener();
}

} // namespace linkPeers
