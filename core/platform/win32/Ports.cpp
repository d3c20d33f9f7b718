#include "platform/Ports.h"

#include "Wide.h"

#include <setupapi.h>

#include <algorithm>
#include <cstdlib>

namespace platform::serial {

namespace {

// GUID_DEVINTERFACE_COMPORT, the interface every serial port's driver
// registers (its value as Microsoft documents it; the SDK's own symbol
// needs initguid.h ahead of every other header).
const GUID comPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

/// COM ports by number, so that COM10 follows COM9.
int portNumber(const std::string &name)
{
    return name.rfind("COM", 0) == 0 ? std::atoi(name.c_str() + 3) : 1 << 30;
}

std::string registryString(HKEY key, const wchar_t *name)
{
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::string();
    return platform::utf8(value);
}

/// Calls `each(set, device, name)` for every present COM port that SetupAPI
/// knows, until it returns false.
template <class F>
void eachSetupApiPort(F &&each)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&comPortInterface, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::string name = registryString(key, L"PortName");
        RegCloseKey(key);
        if (name.rfind("COM", 0) != 0)
            continue; // a printer port, say
        if (!each(set, dev, name))
            break;
    }
    SetupDiDestroyDeviceInfoList(set);
}

/// The ports that SetupAPI knows, each with its friendly name.
std::vector<PortInfo> fromSetupApi()
{
    std::vector<PortInfo> found;
    eachSetupApiPort([&](HDEVINFO set, SP_DEVINFO_DATA &dev, const std::string &name) {
        wchar_t friendly[256] = {};
        DWORD type = 0;
        std::string description;
        if (SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE *>(friendly),
                                              sizeof friendly - sizeof(wchar_t), nullptr) &&
            type == REG_SZ)
            description = platform::utf8(friendly);
        found.push_back({name, description});
        return true;
    });
    return found;
}

/// The ports of the serial device map, where SetupAPI gives nothing: each
/// value names the device behind a COM name.
std::vector<PortInfo> fromDeviceMap()
{
    std::vector<PortInfo> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        DWORD deviceLen = 255;
        wchar_t port[64] = {};
        DWORD portSize = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, device, &deviceLen, nullptr, &type, reinterpret_cast<BYTE *>(port), &portSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string name = platform::utf8(port);
        if (name.rfind("COM", 0) == 0)
            found.push_back({name, platform::utf8(device)});
    }
    RegCloseKey(key);
    return found;
}

} // namespace

std::string portIdentity(const std::string &name, const std::string &)
{
    // The name as the user may spell it: "com3", "COM3:".
    auto upper = [](std::string n) {
        while (!n.empty() && n.back() == ':')
            n.pop_back();
        for (char &c : n)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return n;
    };
    const std::string wanted = upper(name);
    std::string identity;
    eachSetupApiPort([&](HDEVINFO set, SP_DEVINFO_DATA &dev, const std::string &port) {
        wchar_t instance[512] = {};
        if (upper(port) == wanted && SetupDiGetDeviceInstanceIdW(set, &dev, instance, 511, nullptr))
            identity = "instance " + platform::utf8(instance);
        return identity.empty();
    });
    return identity;
}

std::vector<std::string> listPorts(const std::string &, const std::string &)
{
    std::vector<std::string> names;
    for (const PortInfo &p : discoverPorts())
        names.push_back(p.path);
    return names;
}


std::vector<PortInfo> discoverPorts(const std::string &, const std::string &)
{
    std::vector<PortInfo> ports = fromSetupApi();
    for (const PortInfo &p : fromDeviceMap()) {
        const bool known = std::any_of(ports.begin(), ports.end(), [&](const PortInfo &q) { return q.path == p.path; });
        if (!known)
            ports.push_back(p);
    }
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo &a, const PortInfo &b) { return portNumber(a.path) < portNumber(b.path); });
    return ports;
}

std::string portLabel(const PortInfo &p)
{
    // A friendly name already ends in "(COM3)".
    if (p.description.empty())
        return p.path;
    if (p.description.find("(" + p.path + ")") != std::string::npos)
        return p.description;
    return p.path + " (" + p.description + ")";
}

} // namespace platform::serial
