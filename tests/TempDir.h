#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelt-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            dir = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return dir; }
    std::string operator/(const std::string &name) const { return (dir / name).string(); }

private:
    std::filesystem::path dir;
};
