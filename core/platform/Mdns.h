#pragma once
/// Services published on the LAN by multicast DNS, through the system's own
/// responder (the Avahi daemon on Linux), so that clients find them by name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::mdns {

struct Service {
    std::string type;             ///< "_scpi-raw._tcp"
    std::uint16_t port = 0;
    std::vector<std::string> txt; ///< "key=value" records
};

/// Publishes services under one name for as long as it lives.
class Publisher {
public:
    /// `said` hears what becomes of the name (taken, changed after a clash,
    /// lost), on a thread of the responder's.
    explicit Publisher(std::function<void(const std::string &)> said);
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    /// Publishes `services` under `name`, in which "%h" stands for the
    /// machine's host name, on IPv6 (`v6`) or IPv4. A name that another
    /// holds is changed as the responder advises. False, with `why`, when
    /// no responder runs.
    bool publish(const std::string &name, bool v6, const std::vector<Service> &services, std::string &why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform::mdns
