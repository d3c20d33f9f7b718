// Zelt: plays frequency programs on a two-channel generator.

#include "MyFrame.h"
#include "Version.h"

#include <wx/app.h>

#include <cstdio>
#include <cstring>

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
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelt %s\n", ZELT_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    return wxEntry(argc, argv);
}
