/*
 * Keeps the unsaved text of programs in one folder and tells whether a kept text is worth offering
 * again. write, read, remove and newerThanFile find the file through pathOf, so they must be given
 * the same spelling of a path to meet the same draft. The object holds nothing but the folder
 * name; whether a draft exists is known from the files alone.
 */
#include "Drafts.h"

#include "Settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// write may take only part of the text, so each round goes on after the bytes already taken, and a
// call broken off by a signal is tried again. Empty text succeeds without a write.
bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Later than, to the nanosecond.
bool later(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

} // namespace

std::string draftDir()
{
    const char *xdg = std::getenv("XDG_STATE_HOME");
    // A relative value is passed over like an empty one, so the folder does not depend on the
    // working directory.
    if (xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/zelt";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/zelt";
}

std::string Drafts::pathOf(const std::string &programPath) const
{
    if (programPath.empty())
        return dir + "/unnamed.draft";
    // FNV-1a of the path: a file name of fixed length for any path.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : programPath) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.draft", static_cast<unsigned long long>(h));
    return dir + name;
}

bool Drafts::write(const std::string &programPath, const std::string &text, std::string *error) const
{
    makeDirectories(dir);
    const std::string target = pathOf(programPath);
    const std::string part = target + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The text is forced to disk before the rename, or a crash could leave the draft's name on a
    // file without its contents.
    const bool ok = writeAll(fd, text) && fsync(fd) == 0;
    // close may change errno, so the cause of a failed write is kept first.
    const int e = errno;
    if (::close(fd) != 0 || !ok || std::rename(part.c_str(), target.c_str()) != 0) {
        *error = std::strerror(ok ? errno : e);
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

bool Drafts::read(const std::string &programPath, std::string &text) const
{
    FILE *f = std::fopen(pathOf(programPath).c_str(), "rb");
    if (f == nullptr)
        return false;
    text.clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

void Drafts::remove(const std::string &programPath) const
{
    ::unlink(pathOf(programPath).c_str());
}

bool Drafts::newerThanFile(const std::string &programPath) const
{
    struct stat draft {}, file {};
    if (stat(pathOf(programPath).c_str(), &draft) != 0)
        return false;
    if (programPath.empty() || stat(programPath.c_str(), &file) != 0)
        return true;
    return !later(file, draft); // a tie offers it: better asked than lost
}
