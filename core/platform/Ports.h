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

/// What names the adapter behind the port `name`, so that a port that comes
/// back can be known for the same one before anything opens it:
/// - a symbolic link (a /dev/serial/by-id name, which udev makes from the
///   adapter's own serial number and takes away with it): the link's name;
/// - a tty with a USB device behind it: its vendor, product and serial
///   number, and the bus path of the interface it sits on;
/// - another tty that sysfs knows (a UART on the board): its device's path;
/// - on Windows, the device instance behind the COM name.
/// "" when nothing names it (a pseudo-terminal, whose name the next one
/// takes): such a port is never reopened by itself. `sysTtyDir` is
/// /sys/class/tty except in tests.
std::string portIdentity(const std::string &name, const std::string &sysTtyDir = "/sys/class/tty");

/// "path (description)", or the path alone.
std::string portLabel(const PortInfo &p);

} // namespace platform::serial
