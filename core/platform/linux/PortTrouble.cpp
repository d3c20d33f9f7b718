#include "platform/PortTrouble.h"

#include "platform/PortLock.h"
#include "platform/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::serial {

namespace {

// A file that is missing or empty gives "", as getline then leaves the string untouched; callers
// take that as "not there".
std::string firstLine(const std::string &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Open descriptors in /proc point at the real device, so a by-id link must be followed before
// comparing. When the port has vanished realpath fails, and the name as given still serves for the
// later lookups.
std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

struct Process {
    long pid;
    std::string name;
};

/// The processes of the system, with their names.
std::vector<Process> processes(const SystemRoots &roots)
{
    std::vector<Process> found;
    DIR *d = opendir(roots.proc.c_str());
    if (d == nullptr)
        return found;
    // Only names that are wholly a positive number are processes: "self" fails at the first
    // character, "12x" at the last. A process that ends before its name is read stays in the list
    // with an empty name.
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0)
            continue;
        found.push_back({pid, firstLine(roots.proc + "/" + e->d_name + "/comm")});
    }
    closedir(d);
    // readdir promises no order; sorting by pid keeps the advice the same from one call to the
    // next.
    std::sort(found.begin(), found.end(), [](const Process &a, const Process &b) { return a.pid < b.pid; });
    return found;
}

// The kernel cuts these names to 15 characters, so a longer `name` would never match;
// "ModemManager" and "brltty" fit.
bool running(const std::vector<Process> &all, const std::string &name)
{
    return std::any_of(all.begin(), all.end(), [&](const Process &p) { return p.name == name; });
}

/// The processes other than this one that have `device` open.
std::vector<Process> holders(const std::vector<Process> &all, const std::string &device, const SystemRoots &roots)
{
    std::vector<Process> found;
    for (const Process &p : all) {
        // Pids under another proc root have nothing to do with this process's own, so the
        // exclusion holds for the real /proc alone.
        if (p.pid == static_cast<long>(getpid()) && roots.proc == "/proc")
            continue;
        const std::string fds = roots.proc + "/" + std::to_string(p.pid) + "/fd";
        DIR *d = opendir(fds.c_str());
        if (d == nullptr)
            continue; // another user's, which only root may look into
        while (const dirent *e = readdir(d)) {
            char target[PATH_MAX];
            // readlink writes no terminating zero, hence the explicit length. "." and ".." are not
            // links, give -1 and drop out here. `device` must already be resolved for the
            // comparison to work.
            const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device) {
                // One matching descriptor is enough: a process that opened the port twice is still
                // listed once.
                found.push_back(p);
                break;
            }
        }
        closedir(d);
    }
    return found;
}

/// The USB vendor and product of the adapter behind tty `base`, as
/// "1a86:7523"; "" for a port that is not on USB.
std::string usbId(const std::string &base, const SystemRoots &roots)
{
    const std::string device = roots.sys + "/class/tty/" + base + "/device";
    // The ids lie on the USB device, at a different height for each driver. A ttyACM's device link
    // leads to the USB interface, one step below it; a ttyUSB's leads to a port under that
    // interface, two steps below.
    for (const char *up : {"/..", "/../.."}) {
        const std::string vendor = firstLine(device + up + "/idVendor");
        const std::string product = firstLine(device + up + "/idProduct");
        if (!vendor.empty() && !product.empty())
            return vendor + ":" + product;
    }
    return std::string();
}

/// The rules file of brltty's that claims the adapter `id`, "" when none does.
std::string brlttyRules(const std::string &id, const SystemRoots &roots)
{
    const std::string file = roots.udevRules + "/85-brltty.rules";
    // "1a86:7523" splits into "1a86" and "7523"; a rule line counts when it contains both. A
    // missing rules file yields no lines and so "".
    const std::string vendor = id.substr(0, id.find(':')), product = id.substr(id.find(':') + 1);
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(vendor) != std::string::npos && line.find(product) != std::string::npos)
            return file;
    return std::string();
}

/// The first USB adapter on the bus that brltty's rules claim, as "1a86:7523".
std::string claimedAdapter(const SystemRoots &roots)
{
    const std::string bus = roots.sys + "/bus/usb/devices";
    DIR *d = opendir(bus.c_str());
    if (d == nullptr)
        return std::string();
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string id = firstLine(bus + "/" + n + "/idVendor") + ":" + firstLine(bus + "/" + n + "/idProduct");
        // Four digits, a colon and four digits make 9 characters. Entries without ids, such as
        // interfaces, give just ":" and never reach the rules.
        if (id.size() == 9 && !brlttyRules(id, roots).empty())
            return id;
    }
    return std::string();
}

// The effective group is tested on its own because getgroups need not include it. The first call
// only asks for the count; if the second fails or returns another number, the answer is false.
bool inGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0 && getgroups(n, groups.data()) == n)
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    return false;
}

} // namespace

std::string openTrouble(const std::string &name, std::uint32_t code, const SystemRoots &roots)
{
    std::string path;
    if (!devicePath(name.c_str(), path))
        return std::string();
    const std::string device = resolved(path);
    const std::string base = device.substr(device.rfind('/') + 1);
    const std::vector<Process> all = processes(roots);
    std::vector<std::string> lines;

    struct stat sb {};
    if (code == EACCES && stat(device.c_str(), &sb) == 0 && !inGroup(sb.st_gid)) {
        const group *g = getgrgid(sb.st_gid);
        const std::string group = g != nullptr ? g->gr_name : std::to_string(sb.st_gid);
        lines.push_back(path + " belongs to the group \"" + group +
                        "\", and you are not in it: add yourself (sudo usermod -aG " + group +
                        " $USER), then log out and in again.");
    }
    if (code == EBUSY) {
        const std::vector<Process> open = holders(all, device, roots);
        // A lock file names its holder, which may not have the port open yet.
        const LockHolder lock = lockHolder(path);
        if (lock.pid != 0 && std::none_of(open.begin(), open.end(), [&](const Process &p) { return p.pid == lock.pid; }))
            lines.push_back(path + " is locked by " + holderText(lock) + " (its lock file " + lock.file +
                            "): close that program first, or wait for its run to end.");
        for (const Process &p : open) {
            // The emulator holds its own terminal to keep it alive: it is the
            // generator, not what is in the way. A guardian rests the
            // generator of a run of Zelt's: killing it would leave that
            // generator sounding.
            if (p.name == "zelt-gensim")
                continue;
            lines.push_back(p.name == "ModemManager"
                                ? "ModemManager, which probes new ports for modems, has it open: stop it "
                                  "(sudo systemctl stop ModemManager), or tell it to leave the port alone."
                            : p.name == "zelt-guard"
                                ? path + " is used by a run of Zelt's (its guardian is process " +
                                      std::to_string(p.pid) + "): wait for that run to end, or stop it."
                                : path + " is held by " + p.name + " (process " + std::to_string(p.pid) +
                                      "): close that program first (kill " + std::to_string(p.pid) + ").");
        }
        if (lines.empty() && running(all, "ModemManager"))
            lines.push_back("ModemManager is running, and it opens new ports for a while to probe them for "
                            "modems: wait a few seconds, or stop it (sudo systemctl stop ModemManager).");
    }
    // brltty's rules on some systems claim common USB serial adapters for
    // braille displays; the port then vanishes or is held. Blind users need
    // brltty, so its rule is overridden rather than the service removed.
    std::string id = usbId(base, roots);
    if (id.empty() && (code == ENOENT || code == ENODEV))
        id = claimedAdapter(roots); // its port has gone: the adapter is still on the bus
    const std::string rules = id.empty() ? std::string() : brlttyRules(id, roots);
    if ((code == EBUSY || code == ENOENT || code == ENODEV || code == EIO) && !rules.empty() && running(all, "brltty"))
        lines.push_back("brltty, the braille display service, claims adapters like this one (USB " + id +
                        ") by a rule in " + rules + ": copy that file to /etc/udev/rules.d/ and put # before the "
                        "line with " + id.substr(0, id.find(':')) + " and " + id.substr(id.find(':') + 1) +
                        ", then plug the adapter in again.");
    std::string text;
    for (const std::string &l : lines)
        text += (text.empty() ? "" : "\n") + l;
    return text;
}

} // namespace platform::serial
