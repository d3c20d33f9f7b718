#include "platform/PseudoTerminal.h"

namespace platform {

// Windows has no pseudo-terminal without a driver of its own; the
// emulator there answers inside the program instead.

bool PseudoTerminal::available()
{
    return false;
}

struct PseudoTerminal::Impl {};

PseudoTerminal::PseudoTerminal() : impl(std::make_unique<Impl>()) {}

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::open(std::string &err)
{
    err = "this system has no pseudo-terminals: use the built-in emulator (port \"emulator\")";
    return false;
}

bool PseudoTerminal::serveSocket(const std::string &, std::string &err)
{
    err = "this system has no Unix sockets for a virtual machine's serial port";
    return false;
}

long PseudoTerminal::readOrWake(u8 *, std::size_t)
{
    return -1;
}

void PseudoTerminal::wake() {}

bool PseudoTerminal::waitForWake(int)
{
    return true;
}

bool PseudoTerminal::write(const u8 *, std::size_t)
{
    return false;
}

bool PseudoTerminal::holdOutput(bool)
{
    return false;
}

void PseudoTerminal::close() {}

} // namespace platform
