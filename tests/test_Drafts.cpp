// Drafts of unsaved programs in the user's state folder.

#include "files/Drafts.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the access and modification times to whole seconds since the epoch, so a test decides which
// file is newer without sleeping.
void touch(const std::string &path, long seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(Drafts, AreKeptForEachProgramAndTakenBack)
{
    TempDir tmp;
    const Drafts drafts(tmp / "state/zelt"); // made when first needed
    std::string error, text;
    ASSERT_TRUE(drafts.write("/home/u/a.frq", "1000 2000\n", &error)) << error;
    // The empty path stands for a program that has no file yet; it has a draft of its own.
    ASSERT_TRUE(drafts.write("", "unnamed\n", &error)) << error;
    // The draft's name depends on the program's whole path, so two programs in one folder do not
    // share a draft.
    EXPECT_NE(drafts.pathOf("/home/u/a.frq"), drafts.pathOf("/home/u/b.frq"));
    ASSERT_TRUE(drafts.read("/home/u/a.frq", text));
    EXPECT_EQ(text, "1000 2000\n");
    ASSERT_TRUE(drafts.read("", text));
    EXPECT_EQ(text, "unnamed\n");
    EXPECT_FALSE(drafts.read("/home/u/b.frq", text));
    drafts.remove("/home/u/a.frq");
    EXPECT_FALSE(drafts.read("/home/u/a.frq", text));
    // Nothing half-written is left behind.
    for (const auto &entry : std::filesystem::directory_iterator(tmp / "state/zelt"))
        EXPECT_EQ(entry.path().extension(), ".draft") << entry.path();
}

TEST(Drafts, AreOfferedOnlyWhenNewerThanTheirFile)
{
    TempDir tmp;
    const Drafts drafts(tmp / "drafts");
    const std::string program = tmp / "p.frq";
    std::ofstream(program) << "1000\n";
    std::string error;
    EXPECT_FALSE(drafts.newerThanFile(program)); // no draft at all
    ASSERT_TRUE(drafts.write(program, "2000\n", &error)) << error;
    // Both times are set by hand, because files written moments apart could carry nearly equal
    // stamps.
    touch(drafts.pathOf(program), 2000);
    touch(program, 1000);
    EXPECT_TRUE(drafts.newerThanFile(program));
    touch(program, 3000); // saved after the draft was written
    EXPECT_FALSE(drafts.newerThanFile(program));
    std::filesystem::remove(program);
    EXPECT_TRUE(drafts.newerThanFile(program)); // the file has gone: the draft is all there is
}

TEST(Drafts, AFolderThatCannotBeMadeSaysWhy)
{
    // No folder can be made under /proc, not even by root, so this fails whoever runs the tests.
    const Drafts drafts("/proc/zelt-drafts");
    std::string error;
    EXPECT_FALSE(drafts.write("", "text", &error));
    EXPECT_FALSE(error.empty());
}


} // namespace

namespace {

// Returns the whole file, or an empty string when it cannot be opened.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Drafts, AreNeverWrittenThroughALinkPlantedInTheirFolder)
{
    TempDir tmp;
    const Drafts drafts(tmp / "zelt");
    std::string error;
    // The first write makes the folder, so that links can be put into it below.
    ASSERT_TRUE(drafts.write("/p.frq", "first\n", &error)) << error;
    const std::string victim = tmp / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    // Links at the draft's own name and at the name its writer once used.
    std::filesystem::remove(drafts.pathOf("/p.frq"));
    // The write must replace the link itself. Opening the draft's name for writing would follow
    // the link and overwrite the victim.
    std::filesystem::create_symlink(victim, drafts.pathOf("/p.frq"));
    std::filesystem::create_symlink(victim, drafts.pathOf("/p.frq") + ".part");
    ASSERT_TRUE(drafts.write("/p.frq", "second\n", &error)) << error;
    EXPECT_EQ(slurp(victim), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(drafts.pathOf("/p.frq")));
    EXPECT_EQ(slurp(drafts.pathOf("/p.frq")), "second\n");
}

TEST(Drafts, AreKeptOnlyInAFolderThatIsTheUsersAlone)
{
    TempDir tmp;
    const std::string dir = tmp / "zelt";
    std::filesystem::create_directories(dir);
    // Set separately because the umask would take bits away from a mode given at creation.
    chmod(dir.c_str(), 0777);
    const Drafts drafts(dir);
    std::string error;
    bool refused = false;
    EXPECT_FALSE(drafts.write("", "text", &error, &refused));
    // The flag tells a folder turned down for its mode or owner from other failures; the error
    // text says which of the two it was.
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, dir + " may be written by other users");
    EXPECT_FALSE(std::filesystem::exists(drafts.pathOf("")));
    // Only root can give a folder to another user, so other users skip this part.
    if (geteuid() == 0) { // a folder of another user's
        // Puts the mode right again, leaving the owner as the only ground for refusal.
        chmod(dir.c_str(), 0700);
        ASSERT_EQ(chown(dir.c_str(), 12345, 12345), 0);
        // Still true from the first call, so it is cleared to show that the second call sets it.
        refused = false;
        EXPECT_FALSE(drafts.write("", "text", &error, &refused));
        EXPECT_TRUE(refused);
        EXPECT_EQ(error, dir + " belongs to another user");
    }
}

struct BadDraft {
    const char *name;
    // Receives the draft's path and puts an unfit file there.
    std::function<void(const std::string &)> make;
    // A part of the expected error text, not the whole message.
    const char *why;
};

void PrintTo(const BadDraft &d, std::ostream *os)
{
    *os << d.name;
}

class DraftsRefuse : public ::testing::TestWithParam<BadDraft> {};

TEST_P(DraftsRefuse, WhatAProgramFileMayNotBe)
{
    TempDir tmp;
    const Drafts drafts(tmp / "zelt");
    // No write has made the folder yet, and the unfit file needs it.
    std::filesystem::create_directories(tmp / "zelt");
    GetParam().make(drafts.pathOf("/p.frq"));
    // Filled beforehand to show that a failed read leaves the caller's text alone.
    std::string text = "unchanged", error;
    EXPECT_FALSE(drafts.read("/p.frq", text, &error)); // and never waits for a writer
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
    EXPECT_EQ(text, "unchanged");
}

// The NulByte text gives its length, 7, because a string built from the literal alone would end at
// the NUL after five characters.
INSTANTIATE_TEST_SUITE_P(Table, DraftsRefuse, ::testing::Values(
    BadDraft{"Fifo", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
    BadDraft{"Huge",
             [](const std::string &p) {
                 std::ofstream(p) << "1000\n";
                 std::filesystem::resize_file(p, 300u << 20); // sparse: no disk used
             },
             "larger than 16 MiB"},
    BadDraft{"NulByte", [](const std::string &p) { std::ofstream(p) << std::string("1000\n\0\n", 7); }, "NUL byte"}));

// The unnamed draft has to be newer than both the program's file and the program's own draft. At
// time 2000 it wins over a file of 1000, loses to a draft of 3000, and loses again when that draft
// is 1500 but the file is 2500.
TEST(Drafts, TheUnnamedOneIsOfferedWhenItIsTheNewest)
{
    TempDir tmp;
    const Drafts drafts(tmp / "drafts");
    const std::string program = tmp / "p.frq";
    std::ofstream(program) << "1000\n";
    std::string error;
    EXPECT_FALSE(drafts.unnamedIsNewest(program));
    ASSERT_TRUE(drafts.write("", "typed after New\n", &error)) << error;
    touch(program, 1000);
    touch(drafts.pathOf(""), 2000);
    EXPECT_TRUE(drafts.unnamedIsNewest(program));
    // With no program named there is nothing to compare against, so the draft's existence is
    // enough.
    EXPECT_TRUE(drafts.unnamedIsNewest(""));
    ASSERT_TRUE(drafts.write(program, "2000\n", &error)) << error;
    touch(drafts.pathOf(program), 3000); // the program's own draft is newer still
    EXPECT_FALSE(drafts.unnamedIsNewest(program));
    touch(drafts.pathOf(program), 1500);
    touch(program, 2500); // saved after the unnamed draft was written
    EXPECT_FALSE(drafts.unnamedIsNewest(program));
}

} // namespace
