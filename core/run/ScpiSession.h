#pragma once
/// One client's messages on their way to the instrument, whatever carries
/// them (a raw socket, a VXI-11 link): read from its bytes as they come,
/// carried out in order, and held behind a message that waits for the end of
/// the run. Used on the server's thread.

#include "run/Scpi.h"
#include "run/ScpiInstrument.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

class ScpiSession {
public:
    explicit ScpiSession(ScpiInstrument &instrument);

    /// What a client may send behind a message that waits for the run's end
    /// before its bytes are no longer read.
    static constexpr std::size_t maxQueuedBytes = 1u << 20;

    /// Takes `n` bytes as they came and carries out the messages they
    /// complete, appending their answers to `answers`. False when the
    /// client cannot go on (`why` says why): a block too large to take.
    bool take(const char *data, std::size_t n, std::string &answers, std::string &why);
    /// Carries out what waits, once the run has ended, appending the answers.
    bool carryOn(std::string &answers, std::string &why);
    /// Device clear: the input not yet carried out and a wait are dropped (the run goes on).
    void clear();

    /// A message is part way.
    bool partial() const { return reader.partial(); }
    /// A message waits for the run's end.
    bool waiting() const { return instrument.waiting(client); }
    /// More bytes should wait with the client.
    bool full() const { return queuedBytes > maxQueuedBytes; }
    /// The bytes of the message part way, so far.
    std::size_t partBytes() const { return messageBytes; }
    /// Milliseconds since the message part way began, and since the last whole one.
    long msInPart() const;
    long msSinceMessage() const;

    ScpiInstrument &instrument;
    ScpiInstrument::Client client;

private:
    using steady = std::chrono::steady_clock;
    scpi::Reader reader;
    std::deque<scpi::Message> queued; // behind a message that waits for the run's end
    std::size_t queuedBytes = 0;
    // The timers count from the start of what they time, not from the last
    // byte, so that a trickle of bytes cannot keep a client in control.
    steady::time_point lastMessage = steady::now(), messageStart = lastMessage;
    std::size_t messageBytes = 0;
};
