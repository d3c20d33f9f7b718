// The runner's output queue: nothing waits for a reader, and nothing is
// dropped without being counted.

#include "OutputQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Reads until end of file or an error. On a non-blocking descriptor an empty pipe ends it too; on
// a blocking one the write end must be closed first, or it waits forever.
std::string readAll(int fd)
{
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Owns both ends; -1 marks an end that is closed or was never opened.
struct Pipe {
    Pipe()
    {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeWriteEnd()
    {
        ::close(fds[1]);
        // Keeps the destructor from closing the number again, which may belong to another file by
        // then.
        fds[1] = -1;
    }
    int fds[2];
};

TEST(OutputQueue, WritesEveryTextInOrder)
{
    Pipe p;
    {
        // The texts come to 3890 bytes, far below the queue's limit and small enough for a pipe to
        // hold, so drain() can finish before anyone reads.
        OutputQueue q(1u << 20);
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(q.put(p.fds[1], std::to_string(i) + "\n"));
        EXPECT_TRUE(q.drain());
        EXPECT_EQ(q.unreported(), 0u);
    }
    p.closeWriteEnd();
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(readAll(p.fds[0]), expected);
}

TEST(OutputQueue, CountsWhatItDropsAndSaysWhereTheGapIs)
{
    Pipe p;
    fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
    // Nobody reads, and the pipe is full already: the writer is stuck from the start.
    fcntl(p.fds[1], F_SETFL, O_NONBLOCK);
    std::size_t before = 0;
    for (ssize_t n; (n = ::write(p.fds[1], "p", 1)) == 1;)
        before += 1;
    // Blocking again, so that the writer waits on the full pipe and does not get EAGAIN.
    fcntl(p.fds[1], F_SETFL, 0);
    const std::string line(1000, 'x');
    // 200 lines of 1000 bytes are twenty times this limit, so some must be refused.
    OutputQueue q(10000);
    q.noteDrops(p.fds[1], [](std::size_t n) { return "[" + std::to_string(n) + " dropped]"; });
    std::size_t dropped = 0;
    for (int i = 0; i < 200; ++i)
        dropped += q.put(p.fds[1], line) ? 0 : 1;
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(q.unreported(), dropped);
    // The reader comes back.
    std::atomic<bool> reading{true};
    std::string got;
    std::thread reader([&] {
        while (reading) {
            got += readAll(p.fds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last read collects what arrived between the loop's final pass and the flag.
        got += readAll(p.fds[0]);
    });
    ASSERT_TRUE(q.drain());
    ASSERT_TRUE(q.put(p.fds[1], "after"));
    ASSERT_TRUE(q.drain());
    reading = false;
    reader.join();
    EXPECT_EQ(q.unreported(), 0u);
    const std::string tail = "[" + std::to_string(dropped) + " dropped]after";
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    // With 190 lines dropped, say, this is before + 10 * 1000 + 18, the 18 being "[190
    // dropped]after".
    EXPECT_EQ(got.size(), before + (200 - dropped) * line.size() + tail.size());
}

TEST(OutputQueue, AbandonGivesUpWhatWaitsForAReaderThatNeverReads)
{
    Pipe p;
    OutputQueue q(1u << 20);
    for (int i = 0; i < 100; ++i)
        q.put(p.fds[1], std::string(4096, 'x')); // far more than the pipe holds
    // drain() blocks this thread, so another one has to give up.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.abandon();
    });
    EXPECT_FALSE(q.drain()); // returns although the writer is stuck
    later.join();
    EXPECT_GT(q.unreported(), 0u);
    EXPECT_FALSE(q.put(p.fds[1], "more"));
    // Free the writer, so that the queue can end.
    fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
    readAll(p.fds[0]);
}

TEST(OutputQueue, KeepsTheFirstErrorOfAFileAndWritesItNoMore)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Pipe p;
    {
        OutputQueue q(1u << 20);
        q.put(full, "row 1\n");
        q.put(full, "row 2\n");
        q.put(p.fds[1], "still here\n");
        // Drained means nothing is waiting any more, even though one file failed. /dev/full
        // answers writes with ENOSPC, and that must not hold up the pipe's text.
        EXPECT_TRUE(q.drain());
        EXPECT_EQ(q.error(full).code(), ENOSPC);
        EXPECT_EQ(q.error(full).text(), std::strerror(ENOSPC));
        EXPECT_TRUE(q.error(p.fds[1]));
    }
    ::close(full);
    p.closeWriteEnd();
    EXPECT_EQ(readAll(p.fds[0]), "still here\n");
}

} // namespace
