// Where the window and the runner keep their settings.

#include "files/Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string join(const std::string &dir, const std::string &name)
{
    return (std::filesystem::path(dir) / name).string();
}

TEST(Settings, BesideAProgramWhoseFolderCanBeWritten)
{
    TempDir tmp;
    EXPECT_EQ(settingsFile(tmp.path().string(), tmp / "user", true), tmp / "zelt.cfg");
    // A portable copy keeps its drafts with its settings, not the user's.
    EXPECT_EQ(draftsFolder(tmp.path().string(), tmp / "state"), tmp / "drafts");
}

TEST(Settings, WithTheUserForAnInstalledProgram)
{
    TempDir tmp;
    const std::string xdg = tmp / "config";
    const std::string read = settingsFile("/nonexistent-install/bin", join(xdg, "zelt"), false);
    EXPECT_FALSE(std::filesystem::exists(xdg)); // reading makes no folder
    const std::string written = settingsFile("/nonexistent-install/bin", join(xdg, "zelt"), true);
    EXPECT_EQ(read, join(join(xdg, "zelt"), "zelt.cfg"));
    EXPECT_EQ(written, read);
    EXPECT_TRUE(std::filesystem::is_directory(join(xdg, "zelt")));
    EXPECT_EQ(draftsFolder("/nonexistent-install/bin", tmp / "state"), tmp / "state");
}

TEST(Settings, WithTheUserForTheInstalledFolderEvenWhenItCanBeWritten)
{
    // Run as root, an installed program could write beside itself; the
    // file would then outlive the package.
    TempDir tmp;
    const std::string bin = tmp / "bin", xdg = tmp / "config";
    std::filesystem::create_directory(bin);
    const std::string chosen = settingsFile(bin, join(xdg, "zelt"), false, join(bin, "."));
    EXPECT_EQ(chosen, join(join(xdg, "zelt"), "zelt.cfg"));
    EXPECT_EQ(draftsFolder(bin, tmp / "state", join(bin, ".")), tmp / "state");
    EXPECT_EQ(settingsFile(bin, join(xdg, "zelt"), false, tmp / "elsewhere"), join(bin, "zelt.cfg"));
}

} // namespace
