#include "run/PortChoices.h"

#include "emulator/BuiltInGenerator.h"
#include "platform/Emulators.h"
#include "platform/Ports.h"
#include "platform/SerialPort.h"

#include <algorithm>

PortChoices portChoices(const std::string &current, const std::string &runtimeDir, bool withOther)
{
    // The fixed names first, then the devices found, named by what the
    // system knows of them.
    PortChoices c;
    std::vector<std::string> fixedDevices;
    for (const std::string &name : platform::serial::fixedNames()) {
        c.lines.push_back({name, name});
        std::string device;
        if (platform::serial::devicePath(name.c_str(), device))
            fixedDevices.push_back(device);
    }
    for (const platform::serial::PortInfo &p : platform::serial::discoverPorts()) {
        // A device that one of the fixed names already opens is listed once.
        std::string device;
        if (platform::serial::devicePath(p.path.c_str(), device) &&
            std::find(fixedDevices.begin(), fixedDevices.end(), device) != fixedDevices.end())
            continue;
        c.lines.push_back({platform::serial::portLabel(p), p.path});
    }
    for (const platform::EmulatorInfo &e : platform::findEmulators(runtimeDir)) {
        c.lines.push_back({std::string("Generator emulator (model ") + e.model + ") at " + e.port, e.port});
    }
    // The generator inside the program, for trying a program without one.
    const int builtIn = static_cast<int>(c.lines.size());
    c.lines.push_back({BuiltInGenerator::label, BuiltInGenerator::portName});
    auto at = [&] {
        const auto it = std::find_if(c.lines.begin(), c.lines.end(), [&](const PortChoice &l) { return l.port == current; });
        return it == c.lines.end() ? -1 : static_cast<int>(it - c.lines.begin());
    };
    if (platform::serial::isTypedName(current) && at() < 0)
        c.lines.push_back({current, current});
    if (at() >= 0)
        c.selection = at();
    else if (current.size() <= 2) // the first start: something to try a program on, until a generator answers
        c.selection = builtIn;
    if (withOther)
        c.lines.push_back({otherPortLabel, ""});
    return c;
}
