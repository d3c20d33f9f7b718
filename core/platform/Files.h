#pragma once
/// Files as the operating system keeps them: reads that are bounded and never
/// wait for a writer, writes that replace a file whole or not at all, and
/// folders that belong to the user alone.

#include "platform/Status.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

/// How a read of a file ended.
enum class ReadStatus { ok, openFailed, notRegular, tooLarge, readFailed };

struct ReadResult {
    ReadStatus status = ReadStatus::ok;
    std::string reason; ///< the system's words for a failure, or "not a regular file"
    explicit operator bool() const { return status == ReadStatus::ok; }
};

/// Reads the regular file at `path` whole into `data`, at most `maxBytes` of
/// it. A FIFO or a device is refused at once, without waiting for a writer;
/// `data` is left as it was on any failure.
ReadResult readRegularFile(const std::string &path, std::size_t maxBytes, std::string &data);

/// The reason given for a file that is not a regular one.
constexpr char notRegularText[] = "not a regular file";

/// Replaces the file at `path` with `data`: written to a new temporary file
/// beside it (never through a link planted there), flushed to the disk, then
/// renamed over it. A symbolic link at `path` stays, and the file it names
/// is replaced in its own folder (unless `throughLinks` is false: then the
/// link itself is replaced, as in a folder of the program's own where a
/// link can only have been planted). Anything there that is not a regular file
/// (a device, a FIFO, a folder) is refused. A file already there keeps its
/// permissions, and its owner as far as the user may keep it; a new one gets
/// `mode` less the umask. A failure leaves whatever was at `path` as it was.
Status writeFileAtomically(const std::string &path, const std::string &data, unsigned mode = 0666,
                           bool throughLinks = true);

/// False when a file is at `path` that the user may not write (read-only,
/// or another user's): replacing it should be asked first.
bool mayWrite(const std::string &path);

/// Writes every byte of `data` to `fd`, through partial writes and interruptions.
Status writeAll(int fd, const char *data, std::size_t size);
/// The write failed because its reader has gone (a closed pipe): no fault of the writer's.
bool readerGone(const Status &s);

/// The reason given for a device where a file is expected.
constexpr char deviceText[] = "it is a device, not a file";

/// Opens `path` for writing a log or a report, created if missing, without
/// waiting: a FIFO that nobody reads is refused at once, and a device (a
/// serial port, /dev/null) at all. Nothing is truncated yet (see
/// truncateOpened). `fd` is the descriptor opened, -1 on a failure.
Status openForWriting(const std::string &path, int &fd);
/// Empties the regular file open on `fd`; other kinds of file are left alone.
Status truncateOpened(int fd);
/// True when `fd` is open on the file at `path` (the same device and inode).
bool openedIs(int fd, const std::string &path);
bool closeFile(int fd);

/// Makes `dir` if it is missing (private to the user) and checks that it is
/// the user's alone: a folder, owned by the user, that nobody else may write
/// to. A failure says why it is not.
Status privateFolder(const std::string &dir);

/// Makes `dir` and the folders above it that are missing, for the user alone.
void makeDirectories(const std::string &dir);

/// When the file at `path` was last changed, in nanoseconds; -1 when it is not there.
std::int64_t modifiedNs(const std::string &path);

/// Makes `path` a symbolic link to `target`, never replacing what is there.
Status makeSymlink(const std::string &target, const std::string &path);
/// Removes the file at `path` (a name in UTF-8, as every path here is);
/// a file already gone is no failure.
Status removeFile(const std::string &path);

/// Where the symbolic link at `path` points; "" when it is none.
std::string symlinkTarget(const std::string &path);

/// True when `fd` is a terminal, where a person reads.
bool isTerminal(int fd);
/// Has the terminal at `fd` take a VT terminal's control sequences (such as
/// the erase of a line): true when it does. Every POSIX terminal does; a
/// Windows console does once asked, from Windows 10 on.
bool terminalTakesControls(int fd);

/// The system's words for the error number `code`.
std::string errorText(int code);

/// Flushes and closes `stream` (standard output, say) and says whether all
/// that was written to it arrived.
Status closeStream(std::FILE *stream);

} // namespace platform
