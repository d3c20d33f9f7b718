// How long a redraw of the preview takes: a plot of 1,000,000 steps drawn
// whole and at closer zooms, into a picture of the page's size. Needs a
// display (Xvfb will do).

#include "PreviewPlot.h"
#include "run/RunLog.h"
#include "run/Timeline.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char **argv)
{
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "bench-preview: no display\n");
        return 1;
    }
    {
        TimelinePlanner planner;
        const auto planned = std::chrono::steady_clock::now();
        auto timeline = std::make_shared<const Timeline>(planner.plan(
            "dwell 0.001\nrepeat 100000\n100 200 300 400 500 600 700 800 900 1000\nend repeat\n",
            GeneratorModel::fromDigits('2', '1', '0')));
        std::printf("timeline: %zu steps in %.0f ms\n", timeline->steps.size(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - planned).count());

        auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 500));
        auto *plot = new PreviewPlot(frame);
        frame->Show();
        plot->SetSize(wxSize(1000, 400));
        plot->setTimeline(timeline, wxString());
        const wxSize size(1000, 400);
        wxBitmap bitmap(size);
        // The plan's own steps, as a run that followed it would have played them.
        RunLog played(timeline->steps.size());
        const std::int64_t startUs = steadyNowUs();
        for (PlayedStep s : timeline->steps) {
            s.leftUs = startUs + s.timeMs * 1000;
            played.stepPlayed(s);
        }
        // Without, then with a run's played steps over the plan.
        for (int overlay = 0; overlay < 2; ++overlay)
        for (double zoom : {1.0, 0.1, 0.001}) {
            plot->setPlayed(overlay == 1 ? &played : nullptr);
            plot->showAll();
            if (zoom < 1)
                plot->zoom(zoom, 500);
            std::vector<double> ms;
            for (int i = -1; i < 15; ++i) { // the first one warms the caches
                const auto start = std::chrono::steady_clock::now();
                {
                    wxMemoryDC memory(bitmap); // as the page draws: the system's own context
                    plot->render(memory, size);
                }
                if (i >= 0)
                    ms.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(ms.begin(), ms.end());
            std::printf("redraw of %zu steps%s, %lld ms in view: median %.1f ms, worst %.1f ms\n",
                        timeline->steps.size(), overlay == 1 ? " with the played ones over them" : "",
                        static_cast<long long>(plot->viewEnd() - plot->viewStart()), ms[ms.size() / 2], ms.back());
        }
        frame->Destroy();
    }
    wxEntryCleanup();
    return 0;
}
