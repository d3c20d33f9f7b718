// Program files as the window and the runner read them.

#include "files/ProgramFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs readProgramFile on one path per case and checks both ways it can end. A file that is read
// must give its own bytes, or the UTF-8 text the case states when the file was UTF-16; a refused
// one must give the exact reason and leave the caller's text alone. Each case makes its file
// inside the test's temporary folder, which lives until the checks are done.
struct FileCase {
    const char *name;
    std::function<std::string(TempDir &)> make; // returns the path to read
    std::string error;                          // "" when the file is read
    // A text here also says that the file must be reported as converted from UTF-16, so such a
    // case can't expect an empty result.
    std::string read = "";                      // the text read, when not the file's bytes
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string withText(TempDir &tmp, const std::string &text)
{
    const std::string p = tmp / "p.frq";
    // Binary mode writes line ends and NUL bytes just as given.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

class ProgramFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProgramFile, IsReadOrRefusedWithAReason)
{
    TempDir tmp;
    const std::string path = GetParam().make(tmp);
    // The starting value is a marker: after a refusal it must still be there.
    std::string text = "untouched", error;
    // Starting at true shows that reading a plain file sets the flag to false and doesn't merely
    // leave it.
    bool fromUtf16 = true;
    const bool ok = readProgramFile(path, text, error, &fromUtf16);
    EXPECT_EQ(ok, GetParam().error.empty()) << error;
    if (ok) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(text, GetParam().read.empty() ? bytes : GetParam().read);
        EXPECT_EQ(fromUtf16, !GetParam().read.empty());
    } else {
        EXPECT_EQ(text, "untouched");
        // An expected error must contain PATH: without it find gives npos and replace throws
        // std::out_of_range.
        EXPECT_EQ(error, std::string(GetParam().error).replace(GetParam().error.find("PATH"), 4, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramFile, ::testing::Values(
    FileCase{"Plain", [](TempDir &t) { return withText(t, "dwell 1\r\n1000\n\xC3\xA9"); }, ""},
    FileCase{"Empty", [](TempDir &t) { return withText(t, ""); }, ""},
    FileCase{"Missing", [](TempDir &t) { return t / "none.frq"; }, "cannot open PATH: No such file or directory"},
    FileCase{"Folder", [](TempDir &t) { return t.path().string(); }, "cannot open PATH: Is a directory"},
    FileCase{"Device", [](TempDir &) { return std::string("/dev/zero"); }, "cannot open PATH: not a regular file"},
    FileCase{"FifoWithoutWriter", // must not wait for a writer
             [](TempDir &t) {
                 const std::string p = t / "fifo";
                 // Opening a FIFO for reading normally blocks until somebody opens it for writing,
                 // so a reader that opened it plainly would hang the test here.
                 mkfifo(p.c_str(), 0600);
                 return p;
             },
             "cannot open PATH: not a regular file"},
    FileCase{"AtTheLimitIsReadToItsEnd",
             [](TempDir &t) {
                 const std::string p = withText(t, "");
                 // truncate lengthens the empty file with zero bytes, so a file of the full size
                 // is made without writing it out.
                 EXPECT_EQ(truncate(p.c_str(), static_cast<off_t>(maxProgramBytes)), 0);
                 // Opening with in as well as out keeps the contents; out alone would cut the file
                 // to nothing. The first NUL is now the fifth byte, and the complaint about it,
                 // not about the size, shows that exactly the limit is accepted.
                 std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << "1000"; // no NUL at its start
                 return p;
             },
             "PATH holds a NUL byte on line 1; a program is plain text"},
    FileCase{"TooLarge",
             [](TempDir &t) {
                 const std::string p = withText(t, "");
                 // One byte past the limit is enough to be refused for its size, before the zero
                 // bytes matter.
                 EXPECT_EQ(truncate(p.c_str(), static_cast<off_t>(maxProgramBytes) + 1), 0);
                 return p;
             },
             "PATH is larger than 16 MiB, the most a program may hold"},
    FileCase{"NulOnLineThree", [](TempDir &t) { return withText(t, std::string("dwell 1\n1000\n\0\n2000\n", 20)); },
             "PATH holds a NUL byte on line 3; a program is plain text"},
    // Notepad's "Unicode", with a letter outside the first plane (a pair of surrogates).
    FileCase{"Utf16LittleEndian",
             [](TempDir &t) { return withText(t, std::string("\xFF\xFE" "1\0" "0\0" "\xE9\0" "\x34\xD8\x1E\xDD" "\r\0\n\0", 16)); },
             "", "10\xC3\xA9\xF0\x9D\x84\x9E\r\n"},
    FileCase{"Utf16BigEndian", [](TempDir &t) { return withText(t, std::string("\xFE\xFF" "\0" "1\0" "0", 6)); },
             "", "10"},
    FileCase{"Utf16OfAnOddLength", [](TempDir &t) { return withText(t, std::string("\xFF\xFE" "1\0" "0", 5)); },
             "PATH is broken UTF-16: save it again as UTF-8"},
    FileCase{"Utf16WithALoneSurrogate", [](TempDir &t) { return withText(t, std::string("\xFF\xFE" "\x34\xD8" "1\0", 6)); },
             "PATH is broken UTF-16: save it again as UTF-8"},
    FileCase{"Utf16WithANul", [](TempDir &t) { return withText(t, std::string("\xFF\xFE" "1\0" "\0\0", 6)); },
             "PATH holds a NUL byte on line 1; a program is plain text"}));

} // namespace
