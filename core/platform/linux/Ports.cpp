#include "platform/Ports.h"

#include "platform/SerialPort.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::serial {

namespace {

// Natural order, so that ttyUSB2 comes before ttyUSB10.
bool naturalLess(const std::string &a, const std::string &b)
{
    // Runs of digits are compared as whole numbers, other characters one by one. For ttyUSB2 and
    // ttyUSB10 the runs are "2" and "10", and the shorter one is the smaller number. Nothing is
    // converted to an integer, so long serial numbers cannot overflow.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Leading zeros go first, or length would not reflect value. A run of zeros alone has
            // no other digit: find gives npos, min turns that into the run's length, and the
            // result is "".
            const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
            const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, and the one with nothing left comes first. "tty07" and
    // "tty7" both end together, so neither is less than the other.
    return a.size() - i < b.size() - j;
}

// A missing folder gives an empty list, as serial/by-id does when no such adapter is plugged in.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Most PCs list 4 or 32 ttyS devices whatever the hardware; the serial core
// reports type 0 (unknown) for those with no UART behind them.
bool hasUart(const std::string &sysTtyDir, const std::string &name)
{
    std::ifstream in(sysTtyDir + "/" + name + "/type");
    int type = 0;
    return in >> type && type != 0;
}

} // namespace

// The order is USB adapters, ACM devices, onboard ports, then the by-id links, each kind in
// natural order. A by-id link leads to a device that may be listed already under its short name,
// so one adapter can appear twice.
std::vector<std::string> listPorts(const std::string &devDir, const std::string &sysTtyDir)
{
    std::vector<std::string> usb, acm, onboard, byId;
    for (const std::string &name : entries(devDir)) {
        if (startsWith(name, "ttyUSB"))
            usb.push_back(devDir + "/" + name);
        else if (startsWith(name, "ttyACM"))
            acm.push_back(devDir + "/" + name);
        else if (startsWith(name, "ttyS") && hasUart(sysTtyDir, name))
            onboard.push_back(devDir + "/" + name);
    }
    for (const std::string &name : entries(devDir + "/serial/by-id"))
        byId.push_back(devDir + "/serial/by-id/" + name);

    std::vector<std::string> all;
    for (auto *group : {&usb, &acm, &onboard, &byId})
        all.insert(all.end(), group->begin(), group->end());
    return all;
}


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
    // A tty without a device behind it has no such link and gets no description.
    if (realpath((sysTtyDir + "/" + name + "/device").c_str(), resolved) == nullptr)
        return "";
    // Up from the tty's device to the USB device that carries the ids.
    std::string dir = resolved;
    // From .../1-1/1-1:1.0/ttyUSB0 the third pass reaches 1-1, which has idVendor. The limit of 8
    // levels and the tests for "" and "/" end the climb for a port that is not on USB.
    for (int up = 0; up < 8 && !dir.empty() && dir != "/"; ++up) {
        if (exists(dir + "/idVendor")) {
            const std::string vendor = attribute(dir + "/idVendor"), product = attribute(dir + "/idProduct");
            // The product name is preferred, then the maker's. With ids the result reads "USB
            // Serial, 1a86:7523", or only "1a86:7523" when both names are missing.
            std::string text = attribute(dir + "/product");
            if (text.empty())
                text = attribute(dir + "/manufacturer");
            if (!vendor.empty() && !product.empty())
                text += (text.empty() ? "" : ", ") + vendor + ":" + product;
            return text;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

// What names the device behind tty `name`: its USB ids, serial number and
// the bus path of its interface, or the device's own path in sysfs.
std::string sysfsIdentity(const std::string &sysTtyDir, const std::string &name)
{
    char resolved[PATH_MAX];
    if (name.empty() || realpath((sysTtyDir + "/" + name + "/device").c_str(), resolved) == nullptr)
        return "";
    std::string dir = resolved, below;
    for (int up = 0; up < 8 && !dir.empty() && dir != "/"; ++up) {
        if (exists(dir + "/idVendor")) {
            // The interface under the USB device: which port of a multi-port adapter.
            const std::string interfaceDir = below.empty() ? std::string() : baseName(below);
            return "usb " + attribute(dir + "/idVendor") + ":" + attribute(dir + "/idProduct") + " serial " +
                   attribute(dir + "/serial") + " at " + baseName(dir) + " " + interfaceDir;
        }
        below = dir;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return std::string("device ") + resolved;
}

} // namespace

std::string portIdentity(const std::string &name, const std::string &sysTtyDir)
{
    std::string path;
    if (!devicePath(name.c_str(), path))
        return "";
    struct stat sb {};
    if (lstat(path.c_str(), &sb) != 0)
        return "";
    if (S_ISLNK(sb.st_mode)) {
        char target[PATH_MAX];
        return realpath(path.c_str(), target) != nullptr ? "link " + path : "";
    }
    return sysfsIdentity(sysTtyDir, baseName(path));
}

std::vector<PortInfo> discoverPorts(const std::string &devDir, const std::string &sysTtyDir)
{
    std::vector<PortInfo> ports;
    const std::string byId = devDir + "/serial/by-id/";
    for (const std::string &path : serial::listPorts(devDir, sysTtyDir)) {
        PortInfo p{path, ""};
        // sysfs knows the kernel's name, not the by-id one, so the link is followed to something
        // like /dev/ttyUSB0 for the lookup. The port keeps its by-id path.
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

} // namespace platform::serial
