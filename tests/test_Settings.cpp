// Where the window and the runner keep their settings.

#include "Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Settings, BesideAProgramWhoseFolderCanBeWritten)
{
    TempDir tmp;
    EXPECT_EQ(settingsFile(tmp.path().string(), true), tmp / "zelt.cfg");
}

TEST(Settings, WithTheUserForAnInstalledProgram)
{
    TempDir tmp;
    const std::string xdg = tmp / "config";
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    const std::string read = settingsFile("/nonexistent-install/bin", false);
    EXPECT_FALSE(std::filesystem::exists(xdg)); // reading makes no folder
    const std::string written = settingsFile("/nonexistent-install/bin", true);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(read, xdg + "/zelt/zelt.cfg");
    EXPECT_EQ(written, read);
    EXPECT_TRUE(std::filesystem::is_directory(xdg + "/zelt"));
}

TEST(Settings, WithTheUserForTheInstalledFolderEvenWhenItCanBeWritten)
{
    // Run as root, an installed program could write beside itself; the
    // file would then outlive the package.
    TempDir tmp;
    const std::string bin = tmp / "bin", xdg = tmp / "config";
    std::filesystem::create_directory(bin);
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    const std::string chosen = settingsFile(bin, false, bin + "/.");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(chosen, xdg + "/zelt/zelt.cfg");
    EXPECT_EQ(settingsFile(bin, false, tmp / "elsewhere"), bin + "/zelt.cfg");
}

TEST(Settings, HomeWhenNoConfigFolderIsSet)
{
    const char *old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(userSettingsDir(), "/home/someone/.config/zelt");
    if (old != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

} // namespace
