// Port discovery against fake /dev and sysfs trees built by the test.

#include "platform/Ports.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Builds small /dev and sysfs trees in a temporary folder and runs port discovery on them, so the
// machine's own ports play no part. A test first lays out the node and its sysfs entry with
// adapter(), then describes the USB device with ids(); the same usbDevice string in both calls
// ties the two together. After that, labels() or portIdentity() reads the trees as they stand. A
// test may leave out or damage a part to see how much of the description survives.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dev + "/serial/by-id");
        std::filesystem::create_directories(tty);
    }

    void file(const std::string &path, const std::string &text)
    {
        // An ofstream makes no folders, and its failure to open would go unnoticed here, leaving
        // the tree without the file.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    /// /dev/NAME and its sysfs entry; `usbDevice` (under sys/devices) carries
    /// the ids, and the tty's device sits `below` it, as interfaces do.
    void adapter(const std::string &name, const std::string &usbDevice, const std::string &below)
    {
        file(dev + "/" + name, "");
        // For "ttyUSB0", "usb1/1-1" and "1-1:1.0/ttyUSB0" the device link leads to
        // devices/usb1/1-1/1-1:1.0/ttyUSB0, while the ids lie two folders up in usb1/1-1.
        // Discovery has to climb to find them.
        const std::string ttyDevice = sys + "/devices/" + usbDevice + "/" + below;
        std::filesystem::create_directories(ttyDevice);
        std::filesystem::create_directories(tty + "/" + name);
        ASSERT_EQ(symlink(ttyDevice.c_str(), (tty + "/" + name + "/device").c_str()), 0);
    }

    void ids(const std::string &usbDevice, const char *vendor, const char *product, const char *name,
             const char *maker)
    {
        const std::string d = sys + "/devices/" + usbDevice;
        // A null pointer leaves the file out, while an empty string makes a file with just a
        // newline; the tests use both.
        if (vendor != nullptr)
            file(d + "/idVendor", std::string(vendor) + "\n");
        if (product != nullptr)
            file(d + "/idProduct", std::string(product) + "\n");
        if (name != nullptr)
            file(d + "/product", std::string(name) + "\n");
        if (maker != nullptr)
            file(d + "/manufacturer", std::string(maker) + "\n");
    }

    std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        // Cuts the temporary folder off the front, so the expected labels read "/dev/ttyUSB0 ...".
        // This relies on a label starting with the port's full path.
        for (const platform::serial::PortInfo &p : platform::serial::discoverPorts(dev, tty))
            out.push_back(platform::serial::portLabel(p).substr(tmp.path().string().size()));
        return out;
    }

    // Members are initialised in the order of declaration: tmp must stay ahead of dev and sys, and
    // sys ahead of tty, as the later paths are built from the earlier ones.
    TempDir tmp;
    const std::string dev = tmp / "dev";
    const std::string sys = tmp / "sys";
    const std::string tty = sys + "/class/tty";
};

TEST_F(FakeMachine, NamesWhatItFinds)
{
    adapter("ttyUSB0", "usb1/1-1", "1-1:1.0/ttyUSB0");
    ids("usb1/1-1", "0403", "6001", "FT232R USB UART", "FTDI");
    adapter("ttyUSB1", "usb1/1-2", "1-2:1.0/ttyUSB1");
    ids("usb1/1-2", "1a86", "7523", nullptr, "QinHeng"); // no product: the maker stands in
    // Here the device link ends at the interface itself, one folder below the ids instead of two,
    // so the climb cannot have a fixed height.
    adapter("ttyACM0", "usb1/1-3", "1-3:1.0");
    ids("usb1/1-3", "2341", "0043", nullptr, nullptr); // ids alone
    adapter("ttyUSB2", "usb1/1-4", "1-4:1.0/ttyUSB2"); // nothing in sysfs at all
    // The target is relative to by-id: two folders up is dev, so this reaches dev/ttyUSB0.
    ASSERT_EQ(symlink("../../ttyUSB0", (dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyUSB9", (dev + "/serial/by-id/usb-gone-if00-port0").c_str()), 0); // broken

    // The order is not that of creation: ttyUSB2 was made after ttyACM0 but comes before it. The
    // working by-id link is listed besides its node with the same description, and the broken one
    // is left out.
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "/dev/ttyUSB0 (FT232R USB UART, 0403:6001)",
                            "/dev/ttyUSB1 (QinHeng, 1a86:7523)",
                            "/dev/ttyUSB2",
                            "/dev/ttyACM0 (2341:0043)",
                            "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0 (FT232R USB UART, 0403:6001)",
                        }));
}

TEST_F(FakeMachine, MissingOrOddSysfsEntriesLeaveThePortUndescribed)
{
    file(dev + "/ttyUSB0", ""); // no sysfs entry at all
    adapter("ttyUSB1", "usb1/1-2", "1-2:1.0/ttyUSB1");
    ids("usb1/1-2", "", "", "", ""); // empty files
    adapter("ttyUSB2", "usb1/1-3", "1-3:1.0/ttyUSB2");
    // The label keeps 128 of the 5000 characters. The vendor id without a product id is not shown
    // at all.
    ids("usb1/1-3", "0403", nullptr, std::string(5000, 'x').c_str(), nullptr); // a product without end, no product id
    file(dev + "/ttyACM0", "");
    std::filesystem::create_directories(tty + "/ttyACM0");
    ASSERT_EQ(symlink("/nonexistent/device", (tty + "/ttyACM0/device").c_str()), 0); // the device went away

    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "/dev/ttyUSB0",
                            "/dev/ttyUSB1",
                            "/dev/ttyUSB2 (" + std::string(128, 'x') + ")",
                            "/dev/ttyACM0",
                        }));
}

TEST_F(FakeMachine, OnboardPortsWithoutAUartAreLeftOut)
{
    // ttyS0 has type 4 and stays, ttyS1 has type 0 and is dropped. Neither has a device link, so
    // the type file alone makes the difference.
    for (const auto &[name, type] : {std::pair{"ttyS0", "4\n"}, {"ttyS1", "0\n"}}) {
        file(dev + "/" + name, "");
        file(tty + "/" + name + "/type", type);
    }
    EXPECT_EQ(labels(), std::vector<std::string>{"/dev/ttyS0"});
}

// ---- What names an adapter, for a port that comes back ----

struct Plugged {
    const char *name;
    const char *usbDevice; ///< under sys/devices; nullptr: no sysfs entry (a pseudo-terminal)
    // The folder below the USB device. Two ports of one adapter share the device and its serial
    // number and differ here, as 1-1:1.0 and 1-1:1.1 do.
    const char *interface;
    const char *serial;
    bool same; ///< taken for the adapter first plugged in
};

void PrintTo(const Plugged &p, std::ostream *os)
{
    *os << p.name;
}

// FakeMachine is already a Test, so the parameter comes through WithParamInterface; TestWithParam
// would bring in a second Test base.
class Replugged : public FakeMachine, public ::testing::WithParamInterface<Plugged> {
protected:
    /// /dev/ttyUSB0 with `p` behind it, in place of whatever was there.
    std::string plugIn(const Plugged &p)
    {
        // The old entries go first: a serial file left behind could pass for the new adapter's,
        // and symlink() fails when the device link already exists.
        std::filesystem::remove_all(sys + "/devices");
        std::filesystem::remove_all(tty + "/ttyUSB0");
        std::filesystem::remove(dev + "/ttyUSB0");
        if (p.usbDevice == nullptr) {
            file(dev + "/ttyUSB0", "");
        } else {
            adapter("ttyUSB0", p.usbDevice, std::string(p.interface) + "/ttyUSB0");
            // The ids and names are the same for whatever is plugged in, so an identity can differ
            // only through the serial number, the USB port or the interface.
            ids(p.usbDevice, "0403", "6001", "FT232R USB UART", "FTDI");
            file(sys + "/devices/" + p.usbDevice + "/serial", std::string(p.serial) + "\n");
        }
        return platform::serial::portIdentity(dev + "/ttyUSB0", tty);
    }
};

TEST_P(Replugged, IsTakenForTheSameAdapterOnlyWhenItIs)
{
    const std::string first = plugIn({"first", "usb1/1-1", "1-1:1.0", "A1B2", true});
    // If this were empty, a port without an identity would compare equal to it and be taken for
    // the same adapter.
    ASSERT_FALSE(first.empty());
    const std::string now = plugIn(GetParam());
    EXPECT_EQ(now == first, GetParam().same) << first << " / " << now;
}

// The middle three rows change one thing each against the first adapter: the serial number, the
// USB port, then the interface.
INSTANTIATE_TEST_SUITE_P(Table, Replugged, ::testing::Values(
    Plugged{"TheSameAdapterAgain", "usb1/1-1", "1-1:1.0", "A1B2", true},
    Plugged{"AnotherOfTheSameModel", "usb1/1-1", "1-1:1.0", "Z9Y8", false},
    Plugged{"TheSameOnAnotherUsbPort", "usb1/1-2", "1-2:1.0", "A1B2", false},
    Plugged{"TheOtherPortOfATwoPortAdapter", "usb1/1-1", "1-1:1.1", "A1B2", false},
    Plugged{"ANodeSysfsDoesNotKnow", nullptr, nullptr, nullptr, false}),
    [](const ::testing::TestParamInfo<Plugged> &i) { return std::string(i.param.name); });

TEST_F(FakeMachine, ANodeWithNothingBehindItHasNoIdentityAndALinkIsItsOwnName)
{
    file(dev + "/pts3", "");
    EXPECT_EQ(platform::serial::portIdentity(dev + "/pts3", tty), "");
    EXPECT_EQ(platform::serial::portIdentity(dev + "/gone", tty), "");
    const std::string byId = dev + "/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0";
    ASSERT_EQ(symlink("../../pts3", byId.c_str()), 0);
    // The node has no identity of its own, yet the link to it has one, made from the link's path.
    EXPECT_EQ(platform::serial::portIdentity(byId, tty), "link " + byId);
    std::filesystem::remove(dev + "/pts3"); // a link whose device is gone names nothing
    EXPECT_EQ(platform::serial::portIdentity(byId, tty), "");
}

} // namespace
