#include "ProgramFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannotOpen(const std::string &path, const char *why)
{
    return "cannot open " + path + ": " + why;
}

} // namespace

bool readProgramFile(const std::string &path, std::string &text, std::string &error)
{
    // Non-blocking, so that a FIFO cannot hold the open; a regular file reads as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = cannotOpen(path, std::strerror(errno));
        return false;
    }
    struct stat sb {};
    const char *refused = nullptr;
    if (fstat(fd, &sb) != 0)
        refused = std::strerror(errno);
    else if (S_ISDIR(sb.st_mode))
        refused = std::strerror(EISDIR);
    else if (!S_ISREG(sb.st_mode))
        refused = "not a regular file"; // a device or a FIFO could be read without end
    if (refused != nullptr) {
        error = cannotOpen(path, refused);
        ::close(fd);
        return false;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // The file may grow while it is read: the limit holds for what is read.
        if (data.size() + static_cast<std::size_t>(n) > maxProgramBytes) {
            error = path + " is larger than 16 MiB, the most a program may hold";
            ::close(fd);
            return false;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t nul = data.find('\0');
    if (nul != std::string::npos) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + nul, '\n'));
        error = path + " holds a NUL byte on line " + std::to_string(line) + "; a program is plain text";
        return false;
    }
    text.swap(data);
    return true;
}
