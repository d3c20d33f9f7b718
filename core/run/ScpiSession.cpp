/*
 * Turns a client's bytes into messages and runs them in order on the instrument. take() feeds the
 * reader and queues each whole message; carryOn() executes the queue until it is empty, a message
 * is fatal or one starts to wait for the run's end. Later calls, with or without bytes, pick up
 * from there.
 */
#include "run/ScpiSession.h"

#include <optional>
#include <vector>

namespace {

long msSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

} // namespace

ScpiSession::ScpiSession(ScpiInstrument &instrument)
    : instrument(instrument), client(instrument), reader(ScpiInstrument::maxProgram() + 64)
{
}

long ScpiSession::msInPart() const
{
    return msSince(messageStart);
}

long ScpiSession::msSinceMessage() const
{
    return msSince(lastMessage);
}

bool ScpiSession::carryOn(std::string &answers, std::string &why)
{
    if (instrument.waiting(client)) {
        const std::optional<std::string> a = instrument.resume(client);
        if (!a)
            return true;
        answers += *a;
        lastMessage = steady::now();
    } else {
        instrument.poll(client);
    }
    // The wait is tested again after each execute(), since the message just run may have begun
    // one; the rest then stays queued.
    while (!instrument.waiting(client) && !queued.empty()) {
        const scpi::Message m = std::move(queued.front());
        queued.pop_front();
        answers += instrument.execute(client, m);
        if (m.fatal) {
            why = m.errorText;
            return false;
        }
        lastMessage = steady::now();
    }
    if (queued.empty())
        queuedBytes = 0;
    return true;
}

bool ScpiSession::take(const char *data, std::size_t n, std::string &answers, std::string &why)
{
    if (n == 0)
        return carryOn(answers, why);
    if (!reader.partial()) {
        messageStart = steady::now();
        messageBytes = 0;
    }
    std::vector<scpi::Message> messages;
    reader.feed(data, n, messages);
    if (!messages.empty()) {
        lastMessage = steady::now();
        if (reader.partial()) { // the next one began in these bytes
            messageStart = lastMessage;
            messageBytes = 0;
        }
    }
    messageBytes += n;
    for (scpi::Message &m : messages)
        queued.push_back(std::move(m));
    // Only bytes that arrive while a wait is on count towards full(), and carryOn() sets the sum
    // to 0 once the queue is empty. Sixteen reads of 65536 make 1048576, which is not yet full;
    // one more byte is.
    if (instrument.waiting(client))
        queuedBytes += n;
    return carryOn(answers, why);
}

void ScpiSession::clear()
{
    reader.reset();
    queued.clear();
    queuedBytes = 0;
    messageBytes = 0;
    instrument.cancelWait(client);
}
