#include "platform/Mdns.h"

namespace platform::mdns {

// This build publishes nothing: it says so once, when asked.
struct Publisher::Impl {};

Publisher::Publisher(std::function<void(const std::string &)>) : impl(std::make_unique<Impl>()) {}

Publisher::~Publisher() = default;

bool Publisher::publish(const std::string &, bool, const std::vector<Service> &, std::string &why)
{
    why = "this build for Windows publishes nothing on mDNS";
    return false;
}

} // namespace platform::mdns
