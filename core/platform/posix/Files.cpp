#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Data written, then the name: a crash leaves the old file or the new one.
bool syncFolder(const std::string &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL; // some file systems cannot
    ::close(fd);
    return ok;
}

} // namespace

std::string errorText(int code)
{
    return std::strerror(code);
}

ReadResult readRegularFile(const std::string &path, std::size_t maxBytes, std::string &data)
{
    ReadResult r;
    // Non-blocking, so that a FIFO cannot hold the open; a regular file reads as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {ReadStatus::openFailed, errorText(errno)};
    struct stat sb {};
    if (fstat(fd, &sb) != 0)
        r = {ReadStatus::openFailed, errorText(errno)};
    else if (S_ISDIR(sb.st_mode))
        r = {ReadStatus::openFailed, errorText(EISDIR)};
    else if (!S_ISREG(sb.st_mode))
        r = {ReadStatus::notRegular, notRegularText}; // a device or a FIFO could be read without end
    else if (static_cast<unsigned long long>(sb.st_size) > maxBytes)
        r = {ReadStatus::tooLarge, ""};
    if (!r) {
        ::close(fd);
        return r;
    }
    std::string got;
    got.reserve(static_cast<std::size_t>(sb.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r = {ReadStatus::readFailed, errorText(errno)};
            break;
        }
        if (n == 0)
            break;
        // The file may grow while it is read: the limit holds for what is read.
        if (got.size() + static_cast<std::size_t>(n) > maxBytes) {
            r = {ReadStatus::tooLarge, ""};
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (r)
        data.swap(got);
    return r;
}

namespace {

/// 0, or the system's error number.
int writeWhole(int fd, const char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

Status writeAll(int fd, const char *data, std::size_t size)
{
    const int error = writeWhole(fd, data, size);
    return error == 0 ? Status() : Status::failed(errorText(error), error);
}

bool readerGone(const Status &s)
{
    return s.code() == EPIPE;
}

namespace {

/// The file that `path` names once its symbolic links are followed: the
/// file to replace, in its own folder. False when the links go round or too
/// deep. A link to nothing yet names the file it would make.
bool followLinks(const std::string &path, std::string &resolved, int &error)
{
    resolved = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat sb {};
        if (lstat(resolved.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode))
            return true;
        char target[4096];
        const ssize_t n = readlink(resolved.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string to(target, static_cast<std::size_t>(n));
        resolved = to[0] == '/' ? to : folderOf(resolved) + "/" + to;
    }
    error = ELOOP;
    return false;
}

/// The words for a failure to follow links: a loop is named as one.
Status linkFailure(int error)
{
    return Status::failed(error == ELOOP ? std::string("it is a loop of symbolic links") : errorText(error), error);
}

/// Copies the extended attributes of the file at `from` to `fd`: its ACL
/// among them, which also restores the group's bits as the ACL's mask
/// gives them. Those this user may not set are left.
void copyAttributes(const std::string &from, int fd)
{
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char *name = names.data() + at;
        const ssize_t len = getxattr(from.c_str(), name, nullptr, 0);
        if (len < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(len));
        if (getxattr(from.c_str(), name, value.data(), value.size()) == len)
            (void)fsetxattr(fd, name, value.data(), value.size(), 0);
    }
}

/// A new file of our own in `dir`, named after `base`: O_EXCL never opens
/// what is there, a planted link included. -1 with errno on a failure.
int createUnique(const std::string &dir, const std::string &base, unsigned mode, std::string &made)
{
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed() ^ static_cast<std::uint64_t>(getpid()));
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx~", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        made = dir + "/" + base + suffix;
        fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

std::string baseOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Writes `data` into the file `target` itself, as careful editors do where
/// a rename would lose what names it (its other hard links) or cannot be
/// done (a folder the user may not write): a copy of the old text first,
/// beside it or else in the temporary folder, then the write and fsync, and
/// the copy dropped after. A failure puts the old text back.
Status writeInPlace(const std::string &target, const std::string &data, const struct stat &old)
{
    std::string before;
    if (const ReadResult r = readRegularFile(target, static_cast<std::size_t>(old.st_size) + 1, before); !r)
        return Status::failed(r.reason);
    std::string copy;
    int c = createUnique(folderOf(target), baseOf(target), 0600, copy);
    if (c < 0) {
        const char *tmp = std::getenv("TMPDIR");
        c = createUnique(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", "zelt-" + baseOf(target), 0600, copy);
    }
    if (c < 0)
        return Status::failed(errorText(errno), errno);
    int error = writeWhole(c, before.data(), before.size());
    if (error == 0 && fsync(c) != 0)
        error = errno;
    ::close(c);
    if (error != 0) {
        ::unlink(copy.c_str());
        return Status::failed(errorText(error), error);
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat now {};
    if (fd < 0 || fstat(fd, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
        error = fd < 0 ? errno : EAGAIN; // it changed under us: leave it
        if (fd >= 0)
            ::close(fd);
        ::unlink(copy.c_str());
        return Status::failed(errorText(error), error);
    }
    if (ftruncate(fd, 0) != 0)
        error = errno;
    if (error == 0)
        error = writeWhole(fd, data.data(), data.size());
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        // The old text back; the copy stays where that fails too.
        const bool back = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
                          writeWhole(fd, before.data(), before.size()) == 0 && fsync(fd) == 0;
        ::close(fd);
        if (back)
            ::unlink(copy.c_str());
        return Status::failed(back ? errorText(error) : errorText(error) + "; the old text is kept in " + copy, error);
    }
    ::close(fd);
    ::unlink(copy.c_str());
    return Status();
}

} // namespace

Status writeFileAtomically(const std::string &path, const std::string &data, unsigned mode, bool throughLinks)
{
    // Through a link to its file, which is replaced in its own folder: the
    // link stays a link, and the file it names gets the text.
    std::string target = path;
    int error = 0;
    if (throughLinks && !followLinks(path, target, error))
        return linkFailure(error);
    // Only a regular file is ever replaced: a device, a FIFO or a socket
    // keeps its node (as root, /dev/null would otherwise become a file).
    struct stat old {};
    const bool existed = (throughLinks ? stat(target.c_str(), &old) : lstat(target.c_str(), &old)) == 0 &&
                         !S_ISLNK(old.st_mode);
    if (existed && S_ISDIR(old.st_mode))
        return Status::failed(errorText(EISDIR), EISDIR);
    if (existed && !S_ISREG(old.st_mode))
        return Status::failed(notRegularText);
    // A rename would split a file from its other names.
    if (existed && old.st_nlink > 1)
        return writeInPlace(target, data, old);
    std::string temp;
    const int fd = createUnique(folderOf(target), baseOf(target), mode, temp);
    if (fd < 0) {
        // A folder the user may not write, around a file the user may.
        if (existed && (errno == EACCES || errno == EPERM) && access(target.c_str(), W_OK) == 0)
            return writeInPlace(target, data, old);
        return Status::failed(errorText(errno), errno);
    }
    if (existed) {
        // A file that is replaced keeps who owns it and who may read it, as
        // far as this user may say so (root keeps the owner, a user the group).
        if (fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)fchmod(fd, old.st_mode & 07777);
        copyAttributes(target, fd);
    }
    error = writeWhole(fd, data.data(), data.size());
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return Status::failed(errorText(error), error);
    }
    syncFolder(folderOf(target));
    return Status();
}

bool mayWrite(const std::string &path)
{
    // A file with no write bit is read-only to root too, as editors take it.
    // A loop of links is no read-only file: the save names it as it is.
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0)
        return errno == ENOENT || errno == ELOOP;
    return (sb.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

Status openForWriting(const std::string &path, int &fd)
{
    fd = -1;
    // A device is never opened for a log: a serial port would take the
    // rows as commands (and opening one can already move its lines).
    struct stat sb {};
    if (stat(path.c_str(), &sb) == 0 && (S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode)))
        return Status::failed(deviceText);
    // Without O_NONBLOCK a FIFO with no reader would hold the open for ever;
    // with it, such a FIFO fails at once with ENXIO.
    const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (opened < 0)
        return Status::failed(errno == ENXIO ? std::string("it is a FIFO that nobody reads") : errorText(errno), errno);
    if (fstat(opened, &sb) == 0 && (S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode))) { // it changed since
        ::close(opened);
        return Status::failed(deviceText);
    }
    const int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(opened);
        return Status::failed(errorText(error), error);
    }
    fd = opened;
    return Status();
}

Status truncateOpened(int fd)
{
    struct stat sb {};
    if (fstat(fd, &sb) == 0 && (!S_ISREG(sb.st_mode) || ftruncate(fd, 0) == 0))
        return Status();
    return Status::failed(errorText(errno), errno);
}

bool openedIs(int fd, const std::string &path)
{
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool closeFile(int fd)
{
    return ::close(fd) == 0;
}

void makeDirectories(const std::string &dir)
{
    for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0700);
        if (at == std::string::npos)
            return;
    }
}

Status privateFolder(const std::string &dir)
{
    makeDirectories(dir);
    struct stat sb {};
    if (stat(dir.c_str(), &sb) != 0)
        return Status::failed(dir + ": " + errorText(errno), errno);
    if (!S_ISDIR(sb.st_mode))
        return Status::failed(dir + " is not a folder");
    if (sb.st_uid != geteuid())
        return Status::failed(dir + " belongs to another user");
    if ((sb.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Status::failed(dir + " may be written by other users");
    return Status();
}

Status makeSymlink(const std::string &target, const std::string &path)
{
    if (symlink(target.c_str(), path.c_str()) == 0)
        return Status();
    return Status::failed(errorText(errno), errno);
}

Status removeFile(const std::string &path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status();
    return Status::failed(std::strerror(errno), errno);
}

std::string symlinkTarget(const std::string &path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 && static_cast<std::size_t>(n) < sizeof target ? std::string(target, static_cast<std::size_t>(n))
                                                                 : std::string();
}

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

bool terminalTakesControls(int fd)
{
    return isTerminal(fd);
}

std::int64_t modifiedNs(const std::string &path)
{
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0)
        return -1;
    return static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
}

} // namespace platform
