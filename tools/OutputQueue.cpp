/*
 * Passes texts from the threads that call put() to one writer thread, through a queue bounded in
 * bytes. The mutex guards all shared state, but the writer lets go of it during the write itself,
 * so a slow file does not block put(). A text counts against the limit until its write has ended,
 * not just until it leaves the queue.
 */
#include "OutputQueue.h"

#include "platform/Files.h"

#include <algorithm>

OutputQueue::OutputQueue(std::size_t maxBytes) : maxBytes(maxBytes)
{
    // Started in the body, when all the members that run() uses have been constructed.
    writer = std::thread([this] { run(); });
}

OutputQueue::~OutputQueue()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
    }
    wake.notify_all();
    writer.join();
}

void OutputQueue::noteDrops(int fd, std::function<std::string(std::size_t)> makeNote)
{
    std::lock_guard<std::mutex> lock(mu);
    noteFd = fd;
    note = std::move(makeNote);
}

bool OutputQueue::put(int fd, std::string text)
{
    {
        std::lock_guard<std::mutex> lock(mu);
        // With a limit of 100 and 60 bytes still being written, a text of 50 is dropped, since 110
        // is over the limit.
        if (abandoned || queuedBytes + text.size() > maxBytes) {
            ++dropped;
            return false;
        }
        if (dropped != 0 && note) {
            // The note is made with the mutex held, so it must not call back into this queue. It
            // goes in ahead of the text and is not itself checked against the limit.
            std::string n = note(dropped);
            dropped = 0;
            queuedBytes += n.size();
            queue.emplace_back(noteFd, std::move(n));
        }
        queuedBytes += text.size();
        queue.emplace_back(fd, std::move(text));
    }
    wake.notify_all();
    return true;
}

bool OutputQueue::drain()
{
    std::unique_lock<std::mutex> lock(mu);
    // An empty queue is not enough: the last text may have been taken out but not yet written.
    idle.wait(lock, [this] { return abandoned || (queue.empty() && !writing); });
    return !abandoned;
}

void OutputQueue::abandon()
{
    {
        std::lock_guard<std::mutex> lock(mu);
        abandoned = true;
        dropped += queue.size();
        queue.clear();
        queuedBytes = 0;
    }
    idle.notify_all();
    wake.notify_all();
}

std::size_t OutputQueue::unreported() const
{
    std::lock_guard<std::mutex> lock(mu);
    return dropped;
}

platform::Status OutputQueue::error(int fd) const
{
    std::lock_guard<std::mutex> lock(mu);
    const auto e = errors.find(fd);
    return e == errors.end() ? platform::Status() : e->second;
}

void OutputQueue::run()
{
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Reached with an empty queue only when stopping, so what was queued before the stop is
        // still handled.
        if (queue.empty())
            return;
        auto [fd, text] = std::move(queue.front());
        queue.pop_front();
        const bool failedBefore = errors.count(fd) != 0;
        writing = true;
        lock.unlock();
        // After a failed write, later texts for the same descriptor are taken off the queue
        // without being written.
        platform::Status written = failedBefore ? platform::Status() : platform::writeAll(fd, text.data(), text.size());
        lock.lock();
        if (!written)
            errors.emplace(fd, std::move(written));
        // abandon() may have set the count to zero during the write; the minimum keeps the
        // unsigned subtraction from wrapping.
        queuedBytes -= std::min(queuedBytes, text.size());
        writing = false;
        if (queue.empty())
            idle.notify_all();
    }
}
