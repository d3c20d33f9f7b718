#pragma once
/// Writes a frequency program as a Palm OS database: one record holding the
/// program text and a 0 byte.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class FileIO {
public:
    /// The database for `prog`, named after `fName` up to its first ".",
    /// dated `now` (seconds since 1970).
    static std::vector<std::uint8_t> buildPDB(const std::string &fName, const std::string &prog, std::time_t now);

    /// Writes the database to `path`, whole or not at all. False, with the
    /// system's words in `reason`, when the file cannot be written.
    bool writePDB(const std::string &path, const std::string &fName, const std::string &prog,
                  std::string *reason = nullptr);
};
