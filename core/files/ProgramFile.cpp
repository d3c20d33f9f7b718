/*
 * Accepts a program's bytes only when they pass the size, encoding and NUL checks. readProgramFile
 * fetches a file and passes it to programText, which callers may also use directly, so both ways
 * in meet the same rules. On failure `text` keeps its old content.
 */
#include "files/ProgramFile.h"

#include "platform/Files.h"

#include <algorithm>

bool readProgramFile(const std::string &path, std::string &text, std::string &error)
{
    std::string data;
    const platform::ReadResult r = platform::readRegularFile(path, maxProgramBytes, data);
    switch (r.status) {
    case platform::ReadStatus::ok:
        break;
    case platform::ReadStatus::openFailed:
    case platform::ReadStatus::notRegular:
        error = "cannot open " + path + ": " + r.reason;
        return false;
    case platform::ReadStatus::readFailed:
        error = "cannot read " + path + ": " + r.reason;
        return false;
    case platform::ReadStatus::tooLarge:
        error = path + " is larger than 16 MiB, the most a program may hold";
        return false;
    }
    return programText(data, path, text, error);
}

bool programText(std::string &data, const std::string &name, std::string &text, std::string &error)
{
    // Needed for bytes that did not come through readRegularFile; exactly 16 MiB still passes.
    if (data.size() > maxProgramBytes) {
        error = name + " is larger than 16 MiB, the most a program may hold";
        return false;
    }
    // As some editors save "Unicode": every other byte is a NUL.
    if (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0) {
        error = name + " is UTF-16: save it as UTF-8";
        return false;
    }
    const std::size_t nul = data.find('\0');
    if (nul != std::string::npos) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + nul, '\n'));
        error = name + " holds a NUL byte on line " + std::to_string(line) + "; a program is plain text";
        return false;
    }
    // Swapping spares a copy of up to 16 MiB, but leaves the old `text` in the caller's `data`.
    text.swap(data);
    return true;
}
