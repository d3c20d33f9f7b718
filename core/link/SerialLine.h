#pragma once
/// A serial port as the link's far end: the system's port behind the same
/// few calls as a generator inside the process.

#include "link/LinkPeer.h"
#include "platform/SerialPort.h"

class SerialLine : public LinkPeer {
public:
    /// The open port `h`, which the link still owns and closes.
    explicit SerialLine(platform::serial::Handle h) : h(h) {}
    platform::Status write(const u8 *buf, std::size_t len, int stallMs) override;
    platform::Status readFor(u8 *buf, std::size_t len, int delayMs, std::size_t &got) override;
    void purgeInput() override;
    std::size_t outputQueued() const override;
    void purgeOutput() override;
    bool lost() const override;
    bool watchLoss(std::function<void()> gone) override;
    bool paced() const override { return false; }

private:
    platform::serial::Handle h;
    std::unique_ptr<platform::serial::HangUpWatch> watch; ///< ends before the link closes the port
};
