// Drafts of unsaved programs in the user's state folder.

#include "Drafts.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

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
    ASSERT_TRUE(drafts.write("", "unnamed\n", &error)) << error;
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
    const Drafts drafts("/proc/zelt-drafts");
    std::string error;
    EXPECT_FALSE(drafts.write("", "text", &error));
    EXPECT_FALSE(error.empty());
}

TEST(Drafts, LiveInTheStateFolder)
{
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(draftDir(), "/var/state/zelt");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(draftDir(), "/home/someone/.local/state/zelt");
}

} // namespace
