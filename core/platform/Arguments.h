#pragma once
/// The command line as the program's own code reads it.

#include <string>
#include <vector>

namespace platform {

/// The arguments of main(), in UTF-8. Windows hands main() its arguments
/// in the ANSI code page, which cannot spell every file name; there they
/// are read again from the wide command line, and the console is set to
/// show UTF-8 as the program writes it.
std::vector<std::string> utf8Arguments(int argc, char **argv);

} // namespace platform
