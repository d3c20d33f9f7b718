/*
 * Lists the serial ports with a short text on the USB device behind each. serial::listPorts gives
 * the paths; each is reduced to its tty name, whose sysfs entry describe() follows up to the
 * device's ids. A port without such data stays in the list with an empty description, and
 * portLabel then shows the path alone.
 */
#include "PortDiscovery.h"

#include "SerialPort.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first line of a small sysfs file, or "" when it cannot be read.
std::string attribute(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return "";
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.size() <= 128 ? line : line.substr(0, 128);
}

bool exists(const std::string &path)
{
    struct stat sb {};
    return stat(path.c_str(), &sb) == 0;
}

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What sysfs tells of the device behind tty `name`.
std::string describe(const std::string &sysTtyDir, const std::string &name)
{
    char resolved[PATH_MAX];
    if (realpath((sysTtyDir + "/" + name + "/device").c_str(), resolved) == nullptr)
        return "";
    // Up from the tty's device to the USB device that carries the ids.
    std::string dir = resolved;
    // Each turn drops the last path component: .../1-1/1-1:1.0/ttyUSB0, then .../1-1/1-1:1.0, then
    // .../1-1, where idVendor lies. At most eight levels are tried.
    for (int up = 0; up < 8 && !dir.empty() && dir != "/"; ++up) {
        if (exists(dir + "/idVendor")) {
            const std::string vendor = attribute(dir + "/idVendor"), product = attribute(dir + "/idProduct");
            std::string text = attribute(dir + "/product");
            if (text.empty())
                text = attribute(dir + "/manufacturer");
            // Product "Serial" with ids 1a2b and 3c4d gives "Serial, 1a2b:3c4d"; without a name,
            // the ids stand alone.
            if (!vendor.empty() && !product.empty())
                text += (text.empty() ? "" : ", ") + vendor + ":" + product;
            return text;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

} // namespace

std::vector<PortInfo> discoverPorts(const std::string &devDir, const std::string &sysTtyDir)
{
    std::vector<PortInfo> ports;
    const std::string byId = devDir + "/serial/by-id/";
    for (const std::string &path : serial::listPorts(devDir, sysTtyDir)) {
        PortInfo p{path, ""};
        // A by-id entry is a symbolic link whose own name is not a tty name, so the name comes
        // from its target, such as ttyUSB0.
        if (path.rfind(byId, 0) == 0) {
            char target[PATH_MAX];
            if (realpath(path.c_str(), target) == nullptr)
                continue; // its device is gone
            p.description = describe(sysTtyDir, baseName(target));
        } else {
            p.description = describe(sysTtyDir, baseName(path));
        }
        ports.push_back(p);
    }
    return ports;
}

std::string portLabel(const PortInfo &p)
{
    return p.description.empty() ? p.path : p.path + " (" + p.description + ")";
}
