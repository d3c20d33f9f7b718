#pragma once
// Text on its way to files, written by a thread of its own: a reader that
// stops reading, or a slow disk, never holds up the run that produces it.

#include "platform/Status.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class OutputQueue {
public:
    /// At most `maxBytes` wait to be written; what comes beyond that is
    /// dropped and counted.
    explicit OutputQueue(std::size_t maxBytes);
    /// Writes what is still queued, unless abandon() gave it up.
    ~OutputQueue();
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;

    /// Queues `text` for `fd`; false when it was dropped (the queue is full).
    bool put(int fd, std::string text);

    /// Once texts have been dropped, the next that fits is preceded by
    /// `note(count)` on `fd`, so that a reader sees where the gap is.
    void noteDrops(int fd, std::function<std::string(std::size_t)> note);

    /// Waits until everything queued has been written; false when abandon()
    /// came first.
    bool drain();
    /// Gives up the texts still queued (they count as dropped); drain()
    /// returns at once. The writer may still be stuck in a write: end the
    /// process rather than destroy the queue then.
    void abandon();

    /// Texts dropped and given up, and not yet named by a note.
    std::size_t unreported() const;
    /// The first failure of a write to `fd`; a done status if none.
    platform::Status error(int fd) const;

private:
    void run();

    const std::size_t maxBytes;
    mutable std::mutex mu;
    std::condition_variable wake; // the writer: more to write, or stop
    std::condition_variable idle; // drain(): all written, or abandoned
    std::deque<std::pair<int, std::string>> queue;
    std::size_t queuedBytes = 0;
    std::size_t dropped = 0;
    int noteFd = -1;
    std::function<std::string(std::size_t)> note;
    std::map<int, platform::Status> errors; // a file that failed is written no more
    bool writing = false;
    bool stopping = false;
    bool abandoned = false;
    std::thread writer;
};
