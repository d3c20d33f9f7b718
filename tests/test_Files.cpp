// Files as the system keeps them, on each system: times, bounded reads, and
// writes that replace only what is a file.

#include "files/Drafts.h"
#include "platform/Files.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so comparisons hold on Windows too. A path that
// can't be opened gives an empty string, which then fails the caller's comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the file or cuts an existing one to nothing first. The stream is a temporary, so it is
// flushed and closed when the statement ends and the next call sees the whole text.
void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

#ifdef _WIN32
// A name that can be opened on this system but is no regular file, for the tests of refusal.
const char device[] = "NUL";
#else
const char device[] = "/dev/null";
#endif

// A user named Jürgen, or a portable copy under "Geräte": every file call
// takes the UTF-8 name as it is, on Windows through the wide calls.
TEST(Files, ADraftUnderANameOutsideAsciiIsWrittenReadAndRemoved)
{
    TempDir tmp;
    // The test makes neither of these two folders, so the write of the draft has to create both.
    // u8path reads the bytes as UTF-8 whatever the system's own code page is.
    const fs::path folder = tmp.path() / fs::u8path("Geräte-Jürgen") / "drafts";
    const Drafts drafts(folder.u8string());
    std::string error, text;
    ASSERT_TRUE(drafts.write("", "1000\n", &error)) << error;
    ASSERT_TRUE(drafts.read("", text));
    EXPECT_EQ(text, "1000\n");
    EXPECT_TRUE(drafts.newerThanFile(""));
    drafts.remove("");
    EXPECT_FALSE(fs::exists(fs::u8path(drafts.pathOf(""))));
    EXPECT_FALSE(drafts.newerThanFile("")) << "a discarded draft is offered again";
    EXPECT_TRUE(platform::removeFile(drafts.pathOf(""))) << "a file already gone is no failure";
}

TEST(Files, ModifiedTimeCountsFrom1970AsTheClockDoes)
{
    TempDir tmp;
    const std::string file = tmp / "a.frq";
    put(file, "1000\n");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t changed = platform::modifiedNs(file);
    // An hour either way forgives coarse file times and a shared drive's clock, yet catches a
    // wrong epoch: Windows counts file times from 1601, which would be off by centuries.
    EXPECT_GT(changed, now - std::int64_t(3600) * 1000000000);
    EXPECT_LT(changed, now + std::int64_t(3600) * 1000000000);
    // A missing file answers -1, which callers can tell from a time after 1970.
    EXPECT_EQ(platform::modifiedNs(tmp / "missing"), -1);
}

TEST(Files, ALaterChangeHasALaterTime)
{
    TempDir tmp;
    const std::string older = tmp / "older", newer = tmp / "newer";
    put(older, "a");
    put(newer, "b");
    // The two writes may fall within one tick of the file system's clock, so the older file is set
    // back an hour instead of relying on the order of writing.
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
    EXPECT_LT(platform::modifiedNs(older), platform::modifiedNs(newer));
}

// One row of the table below. The path is made inside the test, since each test has its own
// folder; make is a plain function pointer, so the lambdas can't capture anything.
struct ReadCase {
    const char *name;
    std::string (*make)(TempDir &);
    std::size_t limit;
    platform::ReadStatus status;
    const char *text; // what is read when it is read
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadRegular : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegular, ReadsAFileWithinItsLimitAndRefusesTheRest)
{
    TempDir tmp;
    const std::string path = GetParam().make(tmp);
    // A marker, not an empty string, so that a refused read is seen to leave the caller's text
    // alone.
    std::string data = "untouched";
    const platform::ReadResult r = platform::readRegularFile(path, GetParam().limit, data);
    EXPECT_EQ(r.status, GetParam().status) << r.reason;
    EXPECT_EQ(data, GetParam().text);
}

// The limit is inclusive: "1000\n" is 5 bytes, so a limit of 5 reads it and 4 gives tooLarge. A
// folder counts as a failed open, while a device has a status of its own.
INSTANTIATE_TEST_SUITE_P(Table, ReadRegular, ::testing::Values(
    ReadCase{"WithinTheLimit", [](TempDir &t) { put(t / "f", "1000\n"); return t / "f"; }, 5,
             platform::ReadStatus::ok, "1000\n"},
    ReadCase{"OverTheLimit", [](TempDir &t) { put(t / "f", "1000\n"); return t / "f"; }, 4,
             platform::ReadStatus::tooLarge, "untouched"},
    ReadCase{"Missing", [](TempDir &t) { return t / "missing"; }, 100, platform::ReadStatus::openFailed, "untouched"},
    ReadCase{"AFolder", [](TempDir &t) { return t.path().string(); }, 100, platform::ReadStatus::openFailed,
             "untouched"},
    ReadCase{"ADevice", [](TempDir &) { return std::string(device); }, 100, platform::ReadStatus::notRegular,
             "untouched"}));

TEST(Files, AWriteReplacesAFileWhole)
{
    TempDir tmp;
    const std::string file = tmp / "p.frq";
    // Longer than the new text, so a write that failed to cut the old one would leave its tail
    // behind.
    put(file, "old text that is longer\n");
    const platform::Status written = platform::writeFileAtomically(file, "new\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_EQ(slurp(file), "new\n");
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(Files, AWriteNeverReplacesWhatIsNoFile)
{
    TempDir tmp;
    const platform::Status onDevice = platform::writeFileAtomically(device, "rows\n");
    EXPECT_FALSE(onDevice);
    EXPECT_EQ(onDevice.text(), platform::notRegularText);
    EXPECT_EQ(onDevice.code(), 0); // a refusal of the layer's own
    const platform::Status onFolder = platform::writeFileAtomically(tmp.path().string(), "rows\n");
    EXPECT_FALSE(onFolder);
    EXPECT_NE(onFolder.code(), 0); // the system's own
    EXPECT_TRUE(fs::is_directory(tmp.path()));
#ifndef _WIN32
    // Opening a pipe for writing normally waits for a reader, and none comes here. The kind of
    // file must be found out without such an open, or this test would hang.
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const platform::Status onFifo = platform::writeFileAtomically(fifo, "rows\n");
    EXPECT_FALSE(onFifo);
    EXPECT_EQ(onFifo.text(), platform::notRegularText);
    EXPECT_TRUE(fs::is_fifo(fifo));
#endif
}

TEST(Files, AReadOnlyFileIsToBeAskedForAndStaysReadOnly)
{
    TempDir tmp;
    const std::string file = tmp / "p.frq";
    put(file, "old\n");
    EXPECT_TRUE(platform::mayWrite(file));
    // A file that doesn't exist yet needs no question either.
    EXPECT_TRUE(platform::mayWrite(tmp / "new.frq"));
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(platform::mayWrite(file));
    // The write itself doesn't refuse a read-only file: mayWrite only tells the caller, who
    // decides whether to go on. The mode must then survive the replacement.
    const platform::Status written = platform::writeFileAtomically(file, "new\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_EQ(slurp(file), "new\n");
    EXPECT_FALSE(platform::mayWrite(file));
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add); // so that it can be removed
}

TEST(Files, ALogIsNeverOpenedOnADevice)
{
    // Starts as 0, a valid descriptor, so the -1 below proves that the refused call set it.
    int fd = 0;
    const platform::Status opened = platform::openForWriting(device, fd);
    EXPECT_FALSE(opened);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(opened.text(), platform::deviceText);
}

#ifndef _WIN32
// ---- Saves that keep what is around the file ----

TEST(Files, AFileWithOtherHardLinksIsWrittenInPlaceAndStaysOneFile)
{
    TempDir tmp;
    const std::string file = tmp / "p.frq", other = tmp / "other-name.frq";
    put(file, "old\n");
    // Both names now lead to one inode. Saving by renaming a new file over p.frq would give that
    // name a new inode and leave the old text under the other.
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    struct stat before {}, after {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const platform::Status written = platform::writeFileAtomically(file, "new\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_EQ(slurp(other), "new\n");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    // No copy of the old text is left behind.
    std::size_t names = 0;
    for (const auto &entry : fs::directory_iterator(tmp.path()))
        names += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(names, 2u);
}

TEST(Files, ExtendedAttributesAndTheAclStayAcrossASave)
{
    TempDir tmp;
    const std::string file = tmp / "p.frq";
    put(file, "old\n");
    chmod(file.c_str(), 0640);
    // The length 4 leaves out the terminating zero. File systems without user attributes fail
    // here, and the test is skipped.
    if (setxattr(file.c_str(), "user.zelt.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
    // An ACL that lets one more user read: its mask is the group's bits (r--).
    const unsigned char acl[] = {2, 0, 0, 0,                       // version
                                 1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff, // user:: rw-
                                 2, 0, 4, 0, 0xe9, 0x03, 0, 0,       // user:1001: r--
                                 4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff, // group:: r--
                                 0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff, // mask:: r--
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}; // other:: ---
    // A file system may keep user attributes but no ACLs; then only the comparison of the ACL at
    // the end is left out.
    const bool withAcl = setxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    const platform::Status written = platform::writeFileAtomically(file, "new\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_EQ(slurp(file), "new\n");
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.zelt.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    struct stat sb {};
    ASSERT_EQ(stat(file.c_str(), &sb), 0);
    // With an ACL, the group bits of the mode show its mask, so a mode set without regard to the
    // ACL could widen what the named user may do.
    EXPECT_EQ(sb.st_mode & 07777, 0640u) << "the group gained what the ACL's mask did not give";
    if (withAcl) {
        unsigned char got[64];
        const ssize_t n = getxattr(file.c_str(), "system.posix_acl_access", got, sizeof got);
        // The ACL is 4 + 5 * 8 = 44 bytes and the buffer 64, so an added entry would fit and show
        // up. A failed read returns -1, which becomes an empty vector and a plain mismatch.
        EXPECT_EQ(std::vector<unsigned char>(got, got + std::max<ssize_t>(n, 0)),
                  std::vector<unsigned char>(acl, acl + sizeof acl));
    }
}

TEST(Files, AWritableFileInAFolderThatCannotBeWrittenIsSavedInPlace)
{
    TempDir tmp;
    // Others may pass through the temporary folder, or the child could not reach the file after
    // giving up root.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = tmp / "locked", file = tmp / "locked/p.frq";
    fs::create_directory(dir);
    put(file, "old\n");
    chmod(file.c_str(), 0644);
    // As a user who owns the file but may not write its folder: root may
    // write any folder, so a child gives up root for nobody's.
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    if (root) {
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
    }
    // Without write permission on the folder no file can be created or renamed in it, so writing
    // into the existing file is the way left.
    chmod(dir.c_str(), 0555);
    // Only the child gives up its rights, which it could not take back. It reports by exit code: 0
    // saved, 1 not saved, 3 and 4 for a setup that didn't hold. It leaves by _exit, so it never
    // removes the parent's folder or runs the test framework's ending.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(3);
        if (access(dir.c_str(), W_OK) == 0)
            _exit(4); // the folder could be written after all
        _exit(platform::writeFileAtomically(file, "new\n") ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restored before the checks of the child's result, which may leave the test early, so that
    // the folder can be emptied and removed.
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become nobody";
    ASSERT_NE(WEXITSTATUS(status), 4) << "the folder stayed writable";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(file), "new\n");
}

TEST(Files, ALoopOfLinksIsNamedAsOneNotAsReadOnly)
{
    TempDir tmp;
    // Each link names the other, so following them never reaches a file. Links can be made before
    // their targets exist.
    fs::create_symlink("b.frq", tmp / "a.frq");
    fs::create_symlink("a.frq", tmp / "b.frq");
    // The loop is left for the write to report, with a text that names the real cause.
    EXPECT_TRUE(platform::mayWrite(tmp / "a.frq")) << "no read-only question for a loop";
    const platform::Status written = platform::writeFileAtomically(tmp / "a.frq", "new\n");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.text(), "it is a loop of symbolic links");
    EXPECT_TRUE(fs::is_symlink(tmp / "a.frq"));
}

TEST(Files, AWriteGoesThroughALinkToItsFile)
{
    TempDir tmp;
    fs::create_directory(tmp / "elsewhere");
    const std::string file = tmp / "elsewhere/p.frq", link = tmp / "p.frq";
    put(file, "old\n");
    chmod(file.c_str(), 0640);
    // The target is relative to the link's own folder, not to the working directory, so the write
    // must resolve it from there.
    fs::create_symlink("elsewhere/p.frq", link);
    platform::Status written = platform::writeFileAtomically(link, "new\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(file), "new\n");
    struct stat sb {};
    ASSERT_EQ(stat(file.c_str(), &sb), 0);
    // The mode checked is that of the target, which the save must carry over.
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    // A link to nothing yet makes the file it names.
    fs::create_symlink("elsewhere/q.frq", tmp / "q.frq");
    written = platform::writeFileAtomically(tmp / "q.frq", "q\n");
    ASSERT_TRUE(written) << written.text();
    EXPECT_EQ(slurp(tmp / "elsewhere/q.frq"), "q\n");
    // Unless the link is asked to be replaced.
    written = platform::writeFileAtomically(link, "own\n", 0600, false);
    // With false as the last argument the name itself is replaced: p.frq becomes a file of its
    // own, and the file it pointed to keeps "new\n".
    ASSERT_TRUE(written) << written.text();
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(slurp(file), "new\n");
}
#endif

} // namespace
