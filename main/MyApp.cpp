// Zelt: plays frequency programs on a two-channel generator.

#include "MyFrame.h"
#include "Version.h"
#include "platform/Files.h"

#include <wx/app.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char usage[] =
    "usage: zelt [FILE | -r FILE]\n"
    "\n"
    "Opens the window of Zelt, which plays frequency programs on a two-channel\n"
    "generator over a serial port.\n"
    "  FILE      open FILE in the editor\n"
    "  -r FILE   open FILE and run it at once\n"
    "  --help    show this text\n"
    "  --version show the version\n";

} // namespace

class MyApp : public wxApp {
public:
    bool OnInit() override
    {
        auto *frame = new MyFrame("Zelt", wxPoint(50, 50), wxSize(640, 480), wxDEFAULT_FRAME_STYLE,
                                  argv.GetArguments());
        frame->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char **argv)
{
    // Answered before the toolkit starts, so that they work without a display.
    const bool version = argc == 2 && std::strcmp(argv[1], "--version") == 0;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (version || help) {
        if (version)
            std::printf("zelt %s\n", ZELT_VERSION);
        else
            std::fputs(usage, stdout);
        // What was printed has to arrive: a full disk or a closed output is an error.
        std::string why;
        if (platform::closeStream(stdout, why))
            return 0;
        std::fprintf(stderr, "zelt: cannot write the output: %s\n", why.c_str());
        return 2;
    }
    return wxEntry(argc, argv);
}
