// The preview's drawing, pixel by pixel, on each system's own way of drawing
// text: its labels must show in the PNG export as they do on the page. A
// program of its own (no window of Zelt's, no emulator), so that it also runs
// under Wine.

#include "PreviewPlot.h"
#include "run/Timeline.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <memory>

namespace {

class PlotPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(700, 400));
        plot = new PreviewPlot(frame);
        plot->SetSize(wxSize(640, 300));
        TimelinePlanner planner;
        plot->setTimeline(std::make_shared<const Timeline>(planner.plan(
                              "dwell 1\n100 1000\n2000 500\n", GeneratorModel::fromDigits('2', '1', '0'))),
                          wxString());
    }
    void TearDown() override { frame->Destroy(); }

    /// Pixels as light as the labels' text, within `area` of `image`.
    static int lightPixels(const wxImage &image, const wxRect &area)
    {
        int n = 0;
        for (int y = area.y; y < area.GetBottom(); ++y)
            for (int x = area.x; x < area.GetRight(); ++x)
                n += image.GetRed(x, y) > 120 && image.GetGreen(x, y) > 120 && image.GetBlue(x, y) > 120 ? 1 : 0;
        return n;
    }

    wxFrame *frame = nullptr;
    PreviewPlot *plot = nullptr;
};

TEST_F(PlotPixels, TheExportedPictureCarriesTheLabels)
{
    const wxString path = wxFileName::CreateTempFileName("zelt-plot") + ".png";
    wxString error;
    ASSERT_TRUE(plot->exportPng(path, &error)) << error;
    wxImage image;
    ASSERT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG));
    wxRemoveFile(path);
    ASSERT_EQ(image.GetSize(), plot->GetClientSize());
    const int w = image.GetWidth(), h = image.GetHeight(), text = plot->GetCharHeight();
    // Only text is drawn in these places: the caption at the top left, the
    // times along the foot, and the frequencies left of the plot.
    EXPECT_GT(lightPixels(image, wxRect(0, 0, w / 3, text + 2)), 20) << "the caption";
    EXPECT_GT(lightPixels(image, wxRect(0, h - text, w, text)), 20) << "the times";
    EXPECT_GT(lightPixels(image, wxRect(0, text + 4, plot->FromDIP(40), h / 2)), 20) << "the frequencies";
}

} // namespace

class PlotTestApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(PlotTestApp);

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new PlotTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    const int failed = RUN_ALL_TESTS();
    wxEntryCleanup();
    return failed;
}
