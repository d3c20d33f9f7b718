/*
 * Checks how port names become device paths and which serial devices are offered, and in what
 * order. The path cases compare both the verdict and the output string; the listing cases build a
 * small device and system tree in a temporary folder and pass its roots to listPorts, so the
 * machine's own ports play no part.
 */
#include "platform/Ports.h"
#include "platform/SerialPort.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

struct PathCase {
    const char *name;
    bool ok;
    const char *path;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}


class DevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePath, MapsComNamesAndTakesPathsAsTheyStand)
{
    const PathCase &c = GetParam();
    // The marker shows that a refused name leaves the caller's string as it was.
    std::string path = "unchanged";
    EXPECT_EQ(platform::serial::devicePath(c.name, path), c.ok) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DevicePath, ::testing::Values(
    PathCase{"COM1", true, "/dev/ttyS0"},
    PathCase{"COM9", true, "/dev/ttyS8"},
    PathCase{"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
    PathCase{"/dev/serial/by-id/usb-adapter-if00", true, "/dev/serial/by-id/usb-adapter-if00"},
    PathCase{"COM0", false, "unchanged"},
    PathCase{"COM10", false, "unchanged"},
    PathCase{"com1", false, "unchanged"},
    PathCase{"ttyUSB0", false, "unchanged"},
    PathCase{"../etc/passwd", false, "unchanged"},
    PathCase{"", false, "unchanged"}));

void touch(const std::string &path, const char *text = "")
{
    std::ofstream(path) << text;
}

TEST(ListPorts, OffersAdaptersThenRealOnboardPortsThenStableNames)
{
    TempDir tmp;
    const std::string dev = tmp / "dev", sys = tmp / "sys";
    std::filesystem::create_directories(dev + "/serial/by-id");
    for (const char *n : {"ttyS1", "ttyS0", "ttyUSB10", "ttyUSB2", "ttyACM0", "tty0", "null", "ttyS2"})
        touch(dev + "/" + n);
    ASSERT_EQ(symlink("../../ttyUSB2", (dev + "/serial/by-id/usb-FTDI_adapter-if00-port0").c_str()), 0);
    // The type entry decides for onboard ports: ttyS0 with 4 is offered, ttyS1 with 0 is not, and
    // neither is ttyS2, which has no entry.
    for (const auto &[name, type] : {std::pair{"ttyS0", "4\n"}, {"ttyS1", "0\n"}}) {
        std::filesystem::create_directories(sys + "/" + name);
        touch(sys + "/" + name + "/type", type);
    }

    // Numbers sort by value, so ttyUSB2 precedes ttyUSB10, and the by-id link is listed besides
    // its target.
    const std::vector<std::string> want = {
        dev + "/ttyUSB2", dev + "/ttyUSB10", dev + "/ttyACM0", dev + "/ttyS0",
        dev + "/serial/by-id/usb-FTDI_adapter-if00-port0"};
    EXPECT_EQ(platform::serial::listPorts(dev, sys), want);
}

TEST(ListPorts, AMachineWithoutSerialDevicesOffersNone)
{
    TempDir tmp;
    EXPECT_TRUE(platform::serial::listPorts(tmp / "dev", tmp / "sys").empty());
}

} // namespace
