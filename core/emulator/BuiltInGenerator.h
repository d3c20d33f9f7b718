#pragma once
/// A generator inside the program, so that a program can be played with no
/// hardware on any system (Windows has no pseudo-terminal for the emulator
/// to answer on). The link reaches it as a LinkPeer under its port name.

namespace BuiltInGenerator {

/// The port name that chooses it.
constexpr const char *portName = "emulator";
/// How the port dialog shows it.
constexpr const char *label = "Generator emulator (built in)";

/// Lets the link reach it under portName, an emulator of its own for each
/// open. The programs call it once as they start; the link itself knows
/// nothing of emulators.
void install();

} // namespace BuiltInGenerator
