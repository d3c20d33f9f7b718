/*
 * Turns a failed open of a COM port into advice for the user, or into an empty string when there
 * is nothing to add. The name is first brought to its device path. If access was denied, the
 * port's lock is asked who holds it. Otherwise the devices of the ports class are walked until one
 * carries the same PortName, and the state Windows reports for that device picks the sentence.
 */
#include "platform/PortTrouble.h"

#include "platform/PortLock.h"
#include "platform/SerialPort.h"
#include "Wide.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <string>

namespace platform::serial {

namespace {

// GUID_DEVCLASS_PORTS, the class of COM and LPT ports, as Microsoft documents
// it: a port whose driver is missing or stopped is still in its class.
const GUID portsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA &dev)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::string();
    wchar_t value[64] = {};
    // The size passed is one wchar_t short of the zeroed buffer, so the text ends in a zero even
    // if the registry value was stored without one.
    DWORD size = sizeof value - sizeof(wchar_t), type = 0;
    const bool ok = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(value), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
    RegCloseKey(key);
    return ok ? platform::utf8(value) : std::string();
}

} // namespace

std::string openTrouble(const std::string &name, std::uint32_t code, const SystemRoots &)
{
    std::string path;
    if (!devicePath(name.c_str(), path) || path.rfind("\\\\.\\COM", 0) != 0)
        return std::string();
    // Drops the four characters of the device prefix, so that \\.\COM12 is shown and compared as
    // COM12.
    const std::string com = path.substr(4);
    if (code == ERROR_ACCESS_DENIED) {
        const LockHolder holder = lockHolder(path);
        // A pid of 0 names no holder, and the device itself is examined instead.
        if (holder.pid != 0)
            return com + " is in use by " + holderText(holder) + ": close that program first, or wait for its run to end.";
    }
    // Every device of the class, present or not: a stopped one is not.
    const HDEVINFO set = SetupDiGetClassDevsW(&portsClass, nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        // A device without a readable PortName yields an empty string, which cannot match because
        // com starts with COM.
        if (_stricmp(portNameOf(set, dev).c_str(), com.c_str()) != 0)
            continue;
        ULONG status = 0, problem = 0;
        const CONFIGRET r = CM_Get_DevNode_Status(&status, &problem, dev.DevInst, 0);
        // The device list also holds devices that were once installed and are now unplugged; those
        // have no live node to query.
        if (r == CR_NO_SUCH_DEVINST)
            text = com + "'s device is not connected now: plug it in again.";
        else if (r == CR_SUCCESS && (status & DN_HAS_PROBLEM) != 0)
            text = com + "'s device has problem code " + std::to_string(problem) +
                   (problem == CM_PROB_FAILED_INSTALL || problem == CM_PROB_DRIVER_FAILED_LOAD
                        ? " (its driver is missing or did not load)"
                        : problem == CM_PROB_DISABLED ? " (it is disabled)" : "") +
                   ": see the device in Device Manager.";
        // The first device with this name settles the answer; if it reports no problem, the text
        // stays empty.
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return text;
}

} // namespace platform::serial
