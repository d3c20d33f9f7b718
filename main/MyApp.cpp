// Zelt: plays frequency programs on a two-channel generator.

#include "MyFrame.h"

#include <wx/app.h>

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

wxIMPLEMENT_APP(MyApp);
