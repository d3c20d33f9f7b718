/*
 * Pins the byte layout of the database that FileIO::buildPDB makes from a file name, a program
 * text and a time, then writes it through FileIO::writePDB. The layout tests pass a fixed time, so
 * each byte can be compared with a constant. The writing test has no time to pass and so has to
 * race the clock. Throughout, the size is 88 bytes of header, then the text and one zero byte.
 */
#include "files/FileIO.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// 2023-11-14 22:13:20 UTC, which is 0xE179A180 seconds after 1904-01-01.
constexpr std::time_t when = 1700000000;

// Stops at the end of b, so a range that runs past it gives a shorter text and a failed
// comparison, not a bad read.
std::string hexOf(const std::vector<std::uint8_t> &b, std::size_t from, std::size_t n)
{
    std::string s;
    char buf[4];
    for (std::size_t i = from; i < from + n && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    return s.empty() ? s : s.substr(0, s.size() - 1);
}

TEST(PalmDatabase, HeaderAndRecordAsTheHandheldReadsThem)
{
    const std::vector<std::uint8_t> b = FileIO::buildPDB("test.pdb", "1000\n", when);
    ASSERT_EQ(b.size(), 89u + 5);
    EXPECT_EQ(hexOf(b, 0, 32), "74 65 73 74 00 00 00 00 00 00 00 00 00 00 00 00 "
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The time appears twice, high byte first: 1700000000 + 2082844800 = 0xE179A180. Near the end,
    // 00 01 counts one record and 00 00 00 58 is its offset, 88, where the text starts.
    EXPECT_EQ(hexOf(b, 32, 56), "80 00 00 02 E1 79 A1 80 E1 79 A1 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "5A 65 6C 74 5A 65 6C 74 00 00 00 00 00 00 00 00 00 01 00 00 00 58 00 00 00 00 00 00");
    EXPECT_EQ(hexOf(b, 88, 6), "31 30 30 30 0A 00");
}

struct NameCase {
    std::string file;
    std::string name; // the database name before its zero fill
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.file;
}

class PalmName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PalmName, IsTheFileNameBeforeItsFirstDot)
{
    const std::vector<std::uint8_t> b = FileIO::buildPDB(GetParam().file, "", when);
    // The name may be at most 32 characters, or the count of zeros would wrap round. The longest
    // case has 31, which leaves one zero to end it.
    const std::string want = GetParam().name + std::string(32 - GetParam().name.size(), '\0');
    EXPECT_EQ(std::string(b.begin(), b.begin() + 32), want);
}

INSTANTIATE_TEST_SUITE_P(Table, PalmName, ::testing::Values(
    NameCase{"test.pdb", "test"},
    NameCase{"my.prog.pdb", "my"},
    NameCase{std::string(40, 'n'), std::string(31, 'n')},
    NameCase{".pdb", ""}));

TEST(PalmDatabase, AnEmptyProgramIsOneZeroByte)
{
    const std::vector<std::uint8_t> b = FileIO::buildPDB("empty.pdb", "", when);
    ASSERT_EQ(b.size(), 89u);
    EXPECT_EQ(b[88], 0);
}

TEST(PalmDatabase, WritesTheSameFileTwiceInTheSameSecond)
{
    TempDir tmp;
    FileIO fio;
    const std::string text = "dwell 1\n1000\n";
    std::vector<char> files[2];
    std::time_t t0 = 0;
    // The file holds the time in whole seconds, so two writes compare equal only within one
    // second. An attempt counts when the clock reads t0 both before and after it.
    for (int attempt = 0; attempt < 3; ++attempt) { // in case the second turns between the two writes
        t0 = std::time(nullptr);
        for (int i = 0; i < 2; ++i) {
            const std::string path = tmp / ("p" + std::to_string(i) + ".pdb");
            ASSERT_TRUE(fio.writePDB(path, "prog.pdb", text));
            std::ifstream in(path, std::ios::binary);
            files[i].assign(std::istreambuf_iterator<char>(in), {});
        }
        if (std::time(nullptr) == t0)
            break;
    }
    EXPECT_EQ(files[0].size(), 89u + text.size());
    EXPECT_EQ(files[0], files[1]);
}

TEST(PalmDatabase, AFileThatCannotBeWrittenIsReported)
{
    FileIO fio;
    TempDir tmp;
    std::string why;
    // The folder "missing" is never made, so the file cannot be created in it.
    EXPECT_FALSE(fio.writePDB(tmp / "missing" + "/p.pdb", "p.pdb", "1000", &why));
    EXPECT_FALSE(why.empty()) << "the system's words for it";
}

} // namespace
