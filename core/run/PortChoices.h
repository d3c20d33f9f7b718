#pragma once
/// The lines the port dialog offers, with no window in them: the fixed COM
/// names, the serial devices found, the emulators running, the generator
/// inside the program, and a port typed earlier.

#include <string>
#include <vector>

struct PortChoice {
    std::string label; ///< what the line says
    std::string port;  ///< the port it stands for; "" for "Other...", whose path is typed
};

struct PortChoices {
    std::vector<PortChoice> lines;
    int selection = 0; ///< the line to preselect
};

/// The line that lets the user type a path.
constexpr char otherPortLabel[] = "Other...";

/// The choices for a link whose port is now `current`, with the emulators
/// announced in `runtimeDir`; `withOther` adds the "Other..." line last.
PortChoices portChoices(const std::string &current, const std::string &runtimeDir, bool withOther);
