// What the platform layer promises, the same on every system: each case
// runs here and, in the Windows build, under Wine. A third system passes
// these before anything above the layer is tried on it.

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/SerialPort.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace serial = platform::serial;

#ifdef _WIN32
// Holds the platform layer to one behaviour on files, folders and serial ports, whichever system
// it is built for. The system's own part is kept to the names here, the way a named pipe is made
// and one row of the port table; the checks themselves are shared. A refused call must give a
// false status with a reason in words, and must leave its output in a known state: the data
// untouched, the descriptor -1, the handle invalid.
const char device[] = "NUL";
const char missingPort[] = "COM250";
#else
const char device[] = "/dev/null";
const char missingPort[] = "/dev/zelt-none";
#endif

/// A pipe that has a name in the file system, as each system makes one, for
/// as long as the returned holder lives.
std::shared_ptr<void> namedPipe(const TempDir &tmp, std::string &path)
{
#ifdef _WIN32
    (void)tmp;
    // Pipe names on Windows are shared by the whole machine, not kept in the temporary folder, so
    // the process id keeps two runs apart.
    path = "\\\\.\\pipe\\zelt-contract-" + std::to_string(GetCurrentProcessId());
    HANDLE h = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0, 4096, 0, nullptr);
    // CreateNamedPipeA fails with INVALID_HANDLE_VALUE, which is not null. Wrapped in a holder it
    // would pass the test's check for one.
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::shared_ptr<void>(h, [](void *p) { CloseHandle(p); });
#else
    path = tmp / "fifo";
    if (mkfifo(path.c_str(), 0600) != 0)
        return nullptr;
    // The fifo is an entry in the folder and needs no open handle. The pointer 1 is there to make
    // the holder non-null; it is not dereferenced, and the deleter does nothing.
    return std::shared_ptr<void>(reinterpret_cast<void *>(1), [](void *) {});
#endif
}

// ---- Files: what is no file is never read, written over or logged to ----

struct Refusal {
    const char *name;
    /// Makes the thing at the path; the holder keeps it alive.
    std::function<std::shared_ptr<void>(const TempDir &, std::string &)> make;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its name instead of a
// dump of its bytes.
void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class NoFile : public ::testing::TestWithParam<Refusal> {};

TEST_P(NoFile, IsNeitherReadNorReplacedNorLoggedTo)
{
    TempDir tmp;
    std::string path;
    const std::shared_ptr<void> holder = GetParam().make(tmp, path);
    ASSERT_TRUE(holder) << path;
    std::string data = "untouched";
    const platform::ReadResult r = platform::readRegularFile(path, 1000, data);
    // Just "not ok" is asked for, since the exact status may differ between a device, a folder and
    // a pipe.
    EXPECT_NE(r.status, platform::ReadStatus::ok);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(data, "untouched");
    const platform::Status written = platform::writeFileAtomically(path, "rows\n");
    EXPECT_FALSE(written);
    EXPECT_FALSE(written.text().empty());
    std::error_code ec;
    // A write that works by renaming a new file into place could replace the thing at the path, so
    // the refusal alone is not enough. The error code overload keeps a failed lookup from
    // throwing.
    EXPECT_FALSE(fs::is_regular_file(path, ec)) << "no file was put in its place";
    int fd = -1;
    const platform::Status opened = platform::openForWriting(path, fd);
    // Either outcome is accepted here; what must hold is that the status and the descriptor agree.
    if (opened) { // a folder or a pipe may open on some systems; a device never
        EXPECT_GE(fd, 0);
        platform::closeFile(fd);
    } else {
        EXPECT_EQ(fd, -1);
        EXPECT_FALSE(opened.text().empty());
    }
}

// The device and the folder need nothing kept alive, so their holders are dummy integers whose one
// use is to be non-null.
INSTANTIATE_TEST_SUITE_P(Table, NoFile, ::testing::Values(
    Refusal{"ADevice", [](const TempDir &, std::string &p) { p = device; return std::make_shared<int>(0); }},
    Refusal{"AFolder", [](const TempDir &t, std::string &p) { p = t.path().string(); return std::make_shared<int>(0); }},
    Refusal{"ANamedPipe", namedPipe}));

TEST(NoFile, ADeviceIsNeverOpenedForALog)
{
    // Starts at 0, a valid descriptor, so that -1 afterwards must have come from the call.
    int fd = 0;
    const platform::Status opened = platform::openForWriting(device, fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(opened.text(), platform::deviceText);
}

TEST(Files, AFileOverItsLimitIsRefusedWhole)
{
    TempDir tmp;
    const std::string path = tmp / "big.frq";
    // One byte over the limit of 4096. The string must keep its old text and not receive the first
    // 4096 bytes.
    std::ofstream(path, std::ios::binary) << std::string(4097, '1');
    std::string data = "untouched";
    EXPECT_EQ(platform::readRegularFile(path, 4096, data).status, platform::ReadStatus::tooLarge);
    EXPECT_EQ(data, "untouched");
}

// ---- Folders ----

TEST(Folders, TheProgramsFolderIsThereAndNamedOneWay)
{
    const std::string dir = platform::executableDir();
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_TRUE(fs::path(dir).is_absolute()) << dir;
    // The same folder spelled with a trailing "." must match, so comparing the two texts would not
    // do.
    EXPECT_TRUE(platform::sameFolder(dir, (fs::path(dir) / ".").string()));
    TempDir tmp;
    EXPECT_FALSE(platform::sameFolder(dir, tmp.path().string()));
    EXPECT_FALSE(platform::sameFolder(dir, tmp / "missing"));
}

TEST(Folders, ANewFolderOfTheUsersMayBeWrittenIn)
{
    TempDir tmp;
    EXPECT_TRUE(platform::canWriteIn(tmp.path().string()));
    platform::makeDirectories(tmp / "a/b/c");
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
}

// ---- Port names ----

struct PortName {
    const char *name;
    bool isPort; ///< the system takes it for a port's device
};

void PrintTo(const PortName &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}

class PortNames : public ::testing::TestWithParam<PortName> {};

TEST_P(PortNames, AreTakenAsTheSystemNamesPorts)
{
    std::string path;
    // The answer goes by the form of the name and not by what is plugged in: COM9 counts as a port
    // on a machine without one.
    EXPECT_EQ(serial::devicePath(GetParam().name, path), GetParam().isPort) << path;
    if (GetParam().isPort) {
        EXPECT_FALSE(path.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PortNames, ::testing::Values(
    PortName{"COM1", true}, PortName{"COM9", true}, PortName{"", false}, PortName{"generator", false},
#ifdef _WIN32
    PortName{"\\\\.\\COM12", true}
#else
    PortName{"/dev/ttyUSB0", true}
#endif
    ));

TEST(PortNames, EverySystemOffersCom1ToCom9)
{
    const std::vector<std::string> names = serial::fixedNames();
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.front(), "COM1");
    EXPECT_EQ(names.back(), "COM9");
}

TEST(PortNames, APortThatIsNotThereFailsInTheSystemsWords)
{
    // Three ways to fail: a well-formed name with nothing behind it, a name of 5000 characters,
    // and a known name with a newline, which must not be trimmed to COM1.
    const struct {
        std::string name;
    } cases[] = {{missingPort}, {std::string(5000, 'C')}, {"COM1\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        // Deliberately not preset to invalidHandle, so the check below shows that a failed open
        // sets it.
        serial::Handle h = 0;
        const platform::Status opened = serial::open(c.name.c_str(), h);
        EXPECT_EQ(h, serial::invalidHandle);
        if (h != serial::invalidHandle)
            serial::close(h, false);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.code(), 0);
        // The text must be the one that belongs to the code, so a caller holding just the code can
        // get the same words from errorText.
        EXPECT_EQ(opened.text(), serial::errorText(static_cast<std::uint32_t>(opened.code())));
        EXPECT_FALSE(opened.text().empty());
        EXPECT_FALSE(serial::present(c.name.c_str()));
    }
}

} // namespace
