#pragma once
/// The serial ports of this machine, each with what the system knows of the
/// device behind it, for the port dialog.

#include <string>
#include <vector>

namespace platform::serial {

/// Serial devices present: USB adapters, ACM modems, on-board ports with a
/// UART behind them, then the stable by-id names. `devDir` and `sysTtyDir`
/// are /dev and /sys/class/tty except in tests.
std::vector<std::string> listPorts(const std::string &devDir = "/dev",
                                   const std::string &sysTtyDir = "/sys/class/tty");

struct PortInfo {
    std::string path;        ///< the device to open
    std::string description; ///< e.g. "FT232R USB UART, 0403:6001"; "" when nothing is known
};

/// The ports of serial::listPorts, in its order, described from sysfs: the
/// product (or else the manufacturer) of the USB device behind each tty, and
/// its vendor:product. A by-id name takes its device's description; a by-id
/// link whose device is gone is left out. A sysfs entry that is missing or
/// malformed leaves the port without a description. `devDir` and `sysTtyDir`
/// are /dev and /sys/class/tty except in tests.
std::vector<PortInfo> discoverPorts(const std::string &devDir = "/dev",
                                    const std::string &sysTtyDir = "/sys/class/tty");

/// "path (description)", or the path alone.
std::string portLabel(const PortInfo &p);

} // namespace platform::serial
