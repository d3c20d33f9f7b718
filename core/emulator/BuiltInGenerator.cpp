#include "emulator/BuiltInGenerator.h"

#include "emulator/GenSim.h"
#include "link/LinkPeer.h"

namespace BuiltInGenerator {

namespace {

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
    platform::Status write(const u8 *buf, std::size_t len, int stallMs) override { return end->write(buf, len, stallMs); }
    platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) override
    {
        return end->readFor(buf, len, delayMs, got);
    }
    void purgeInput() override { end->purgeInput(); }
    std::size_t outputQueued() const override { return end->outputQueued(); }
    void purgeOutput() override { end->purgeOutput(); }
    bool lost() const override { return end->lost(); }
    bool watchLoss(std::function<void()> gone) override { return end->watchLoss(std::move(gone)); }
    bool paced() const override { return end->paced(); }

private:
    std::unique_ptr<GenSim> sim;
    std::unique_ptr<LinkPeer> end;
};

} // namespace

void install()
{
    linkPeers::add(portName, [] { return std::make_unique<BuiltIn>(); });
}

} // namespace BuiltInGenerator
