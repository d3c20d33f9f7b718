/*
 * Rebuilds the arguments as UTF-8 from the process's wide command line, and sets the console's
 * output to UTF-8.
 */
#include "platform/Arguments.h"

#include "Wide.h"

#include <shellapi.h>

namespace platform {

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    SetConsoleOutputCP(CP_UTF8);
    int n = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n);
    // If the wide split fails or its count differs from argc, argv is copied unconverted.
    if (wide == nullptr || n != argc) {
        if (wide != nullptr)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(utf8(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace platform
