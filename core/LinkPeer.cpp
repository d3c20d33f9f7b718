#include "LinkPeer.h"

#include "BuiltInGenerator.h"
#include "GenSim.h"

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

/// The built-in generator: an emulator of its own for each open, which goes
/// when the link closes it.
class BuiltIn : public LinkPeer {
public:
    BuiltIn()
    {
        GenSimOptions o;
        o.inProcess = true;
        o.keepLog = false; // a run of hours must not grow a log nobody reads
        sim = std::make_unique<GenSim>(o);
        std::string err;
        sim->start(err); // in-process: cannot fail
        end = sim->connect();
    }
    int write(const u8 *buf, std::size_t len) override { return end->write(buf, len); }
    long readFor(u8 *buf, std::size_t len, int delayMs) override { return end->readFor(buf, len, delayMs); }
    void purgeInput() override { end->purgeInput(); }
    bool lost() const override { return end->lost(); }

private:
    std::unique_ptr<GenSim> sim;
    std::unique_ptr<LinkPeer> end;
};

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
    if (name == BuiltInGenerator::portName)
        return std::make_unique<BuiltIn>();
    std::lock_guard<std::mutex> lock(mu);
    const auto it = peers().find(name);
    return it != peers().end() ? it->second() : nullptr;
}

} // namespace linkPeers
