/*
 * Ties a randomly named folder to the life of one object: the constructor makes it and the
 * destructor deletes the tree. Copying is deleted, since two owners would remove the same folder.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() / ("zelt-test-" + std::to_string(rd()));
            std::error_code ec;
            // False without an error when the folder exists already, so a taken name leads to
            // another try.
            if (std::filesystem::create_directory(candidate, ec)) {
                dir = candidate; // made now, by us: nobody else's
                std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
            }
        }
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
