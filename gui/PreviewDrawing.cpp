// The preview plot's drawing, on the screen and in its PNG and SVG exports.

#include "PreviewPlotShared.h"

#include "platform/Files.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcsvg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace plot;

void PreviewPlot::render(wxDC &dc, const wxSize &size, bool forExport) const
{
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(textColour);
    const bool hint = updating && !forExport;
    if (hint) // at the top right, where the legend steps aside for it
        dc.DrawText(updatingText, size.x - dc.GetTextExtent(updatingText).x - FromDIP(12), 3);
    if (!data) {
        dc.DrawLabel(text, wxRect(size), wxALIGN_CENTER);
        return;
    }
    const Layout l = layout(size);
    drawAxes(dc, l);
    drawBands(dc, l);
    const wxPen planned[2] = {wxPen(channelColour[0], 2), wxPen(channelColour[1], 2)};
    drawFrequencies(dc, l, channels, planned, endMs);
    if (showsPlayed()) {
        // What the run played, pauses, holds and skips included, over the
        // plan: thin and light (a dashed line would cost four times the redraw).
        const wxPen run[2] = {wxPen(playedColour[0], 1), wxPen(playedColour[1], 1)};
        drawFrequencies(dc, l, played, run, playedEndMs);
    }
    if (cursorMs >= from && cursorMs <= to) {
        const int x = l.plot.x + static_cast<int>(static_cast<double>(cursorMs - from) * l.plot.width / (to - from));
        dc.SetPen(wxPen(cursorColour, 1));
        dc.DrawLine(x, l.plot.y, x, l.band[1].GetBottom());
    }
    const bool hovering = !forExport && hoverX >= l.plot.x && hoverX <= l.plot.GetRight();
    wxString info = hovering ? describe(timeAt(hoverX, size)) : wxString();
    if (info.empty())
        info = cutNote.empty() ? "The whole program: " + clockText(data->endMs, false) : cutNote;
    dc.DrawText(info, l.plot.x, 3);
    if (!hint)
        drawLegend(dc, l, dc.GetTextExtent(info).x);
    // Where the keys are: the plot zooms and pans with them.
    if (!forExport && HasFocus()) {
        dc.SetPen(wxPen(textColour, 1, wxPENSTYLE_DOT));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
    }
}

void PreviewPlot::drawAxes(wxDC &dc, const Layout &l) const
{
    // The frequencies: labelled lines, and fainter ones between them.
    const wxPen major(gridColour, 1), minor(gridColour.ChangeLightness(70), 1, wxPENSTYLE_DOT);
    const int scale = l.plot.height - 1 - 2 * levelMargin;
    for (const FrequencyTick &t : frequencyTicks()) {
        const int y = l.plot.GetBottom() - levelMargin - static_cast<int>(levelFor(t.hz) * scale);
        dc.SetPen(t.labelled ? major : minor);
        dc.DrawLine(l.plot.x, y, l.plot.GetRight(), y);
        if (t.labelled) {
            const wxString label = hertzText(t.hz);
            dc.DrawText(label, l.plot.x - dc.GetTextExtent(label).x - 4, y - dc.GetCharHeight() / 2);
        }
    }
    // 0 Hz (held high, or held low): the foot of a linear axis, or a dotted
    // line of its own below a logarithmic one.
    dc.SetPen(wxPen(gridColour, 1, wxPENSTYLE_DOT));
    dc.DrawLine(l.plot.x, l.zeroY, l.plot.GetRight(), l.zeroY);
    dc.DrawText("0 Hz", l.plot.x - dc.GetTextExtent("0 Hz").x - 4, l.zeroY - dc.GetCharHeight() / 2);
    dc.SetPen(wxPen(gridColour, 1));
    // Time, in h:m:s.
    // As many labels as fit side by side, with room between them.
    const int labelWidth = dc.GetTextExtent(clockText(to, true)).x + FromDIP(14);
    const std::int64_t step = tickSpacing(to - from, std::max(1, l.plot.width / labelWidth));
    for (std::int64_t t = (from + step - 1) / step * step; t <= to; t += step) {
        const int x = l.plot.x + static_cast<int>(static_cast<double>(t - from) * l.plot.width / (to - from));
        dc.DrawLine(x, l.plot.y, x, l.plot.GetBottom());
        const wxString label = clockText(t, step < 1000);
        // Centred on its tick, but never cut at either edge of the page.
        const int w = dc.GetTextExtent(label).x;
        dc.DrawText(label, std::clamp(x - w / 2, 0, std::max(0, l.width - w - 3)), l.axisY);
    }
    for (int c = 0; c < 2; ++c)
        dc.DrawText(c == 0 ? "A" : "B", l.band[c].x - dc.GetTextExtent("B").x - FromDIP(4), l.band[c].y);
}

void PreviewPlot::drawLegend(wxDC &dc, const Layout &l, int infoWidth) const
{
    // At the top right: what each colour stands for.
    struct Key {
        wxColour colour;
        const char *text;
        bool swatch; // a block, as the bands draw; else a line
    };
    std::vector<Key> keys = {{channelColour[0], "A", false},
                             {channelColour[1], "B", false},
                             {channelColour[0].ChangeLightness(60), "duty", true},
                             {lowColour, "held low", true}};
    if (showsPlayed())
        keys.push_back({playedColour[0], "played", false});
    // A swatch and the gaps around it, at the screen's scale.
    const int swatch = FromDIP(12), gap = FromDIP(4), after = FromDIP(10);
    int width = 0;
    for (const Key &k : keys)
        width += dc.GetTextExtent(k.text).x + swatch + gap + after;
    // On the top line, at the right, where it leaves room for what the
    // pointer shows at the left; on a page too narrow for both, not at all.
    if (l.plot.GetRight() - width < l.plot.x + infoWidth + 16)
        return;
    const int top = 1, h = dc.GetCharHeight() + 4;
    int x = l.plot.GetRight();
    const int y = top + h / 2;
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) {
        const int w = dc.GetTextExtent(k->text).x;
        x -= w;
        dc.DrawText(k->text, x, top + 2);
        x -= swatch + gap;
        if (k->swatch) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(k->colour));
            dc.DrawRectangle(x, y - swatch / 3, swatch, 2 * swatch / 3);
        } else {
            dc.SetPen(wxPen(k->colour, std::max(2, FromDIP(2))));
            dc.DrawLine(x, y, x + swatch, y);
        }
        x -= after;
    }
}

void PreviewPlot::drawBands(wxDC &dc, const Layout &l) const
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (int c = 0; c < 2; ++c) {
        const wxRect &band = l.band[c];
        dc.SetBrush(wxBrush(gridColour));
        dc.DrawRectangle(band);
        // Columns of the same duty are drawn as one.
        int runStart = 0;
        const Change *run = nullptr;
        auto flush = [&](int end) {
            if (run == nullptr || end <= runStart)
                return;
            const PlayedStep s = stepOf(*run);
            if (s.heldLow) {
                dc.SetBrush(wxBrush(lowColour));
                dc.DrawRectangle(band.x + runStart, band.y, end - runStart, band.height);
            } else {
                const int h = static_cast<int>(std::lround(band.height * std::clamp(s.duty, 0.0, 100.0) / 100));
                dc.SetBrush(wxBrush(channelColour[c].ChangeLightness(60)));
                dc.DrawRectangle(band.x + runStart, band.GetBottom() + 1 - h, end - runStart, h);
            }
        };
        for (int px = 0; px < band.width; ++px) {
            const std::int64_t t = from + static_cast<std::int64_t>(static_cast<double>(px) * (to - from) / band.width);
            const Change *now = t > endMs ? nullptr : changeAt(c, t);
            const bool same = now != nullptr && run != nullptr && stepOf(*now).heldLow == stepOf(*run).heldLow &&
                              stepOf(*now).duty == stepOf(*run).duty;
            if (!same) {
                flush(px);
                run = now;
                runStart = px;
            }
        }
        flush(band.width);
    }
}

template <class Step>
void PreviewPlot::drawFrequencies(wxDC &dc, const Layout &l, const std::vector<Step> (&set)[2],
                                  const wxPen (&pens)[2], std::int64_t lastMs) const
{
    const float scale = static_cast<float>(l.plot.height - 1 - 2 * levelMargin);
    auto yOf = [&](float level) {
        return level < 0 ? l.zeroY : l.plot.GetBottom() - levelMargin - static_cast<int>(level * scale);
    };
    const double span = static_cast<double>(to - from);
    for (int c = 1; c >= 0; --c) {
        const std::vector<Step> &steps = set[c];
        if (steps.empty())
            continue;
        // Thinned to the pixel columns: each column draws the first, lowest,
        // highest and last value of the steps within it.
        std::vector<wxPoint> points;
        auto add = [&](int x, int y) {
            if (points.empty() || points.back().x != x || points.back().y != y)
                points.emplace_back(x, y);
        };
        std::size_t i = 0;
        {
            auto first = std::upper_bound(steps.begin(), steps.end(), from,
                                          [](std::int64_t t, const Step &x) { return t < x.t; });
            if (first != steps.begin())
                i = static_cast<std::size_t>(first - steps.begin()) - 1;
        }
        for (int px = 0; px < l.plot.width; ++px) {
            const std::int64_t t0 = from + static_cast<std::int64_t>(px * span / l.plot.width);
            const std::int64_t t1 = from + static_cast<std::int64_t>((px + 1) * span / l.plot.width);
            if (t0 > lastMs)
                break;
            while (i + 1 < steps.size() && steps[i + 1].t <= t0)
                ++i;
            if (steps[i].t > t0 && steps[i].t >= t1)
                continue; // nothing plays on this channel yet
            const int x = l.plot.x + px;
            const float first = steps[i].level;
            float low = first, high = first;
            while (i + 1 < steps.size() && steps[i + 1].t < t1) {
                ++i;
                low = std::min(low, steps[i].level);
                high = std::max(high, steps[i].level);
            }
            add(x, yOf(first));
            if (low != high) {
                add(x, yOf(high));
                add(x, yOf(low));
            }
            add(x, yOf(steps[i].level));
        }
        if (points.size() >= 2) {
            // Steps are upright and level: smoothing their edges costs more
            // than it shows.
            wxGraphicsContext *gc = dc.GetGraphicsContext();
            const wxAntialiasMode was = gc != nullptr ? gc->GetAntialiasMode() : wxANTIALIAS_NONE;
            if (gc != nullptr)
                gc->SetAntialiasMode(wxANTIALIAS_NONE);
            dc.SetPen(pens[c]);
            dc.DrawLines(static_cast<int>(points.size()), points.data());
            if (gc != nullptr)
                gc->SetAntialiasMode(was);
        }
    }
}

namespace {

// A drawing of the preview is a few hundred kB; this bounds a broken one.
constexpr std::size_t maxExportBytes = 256u << 20;

/// Draws through `write` into a scratch file of the user's own, then puts
/// the bytes in place with the one atomic write that program files use: a
/// failed export leaves whatever was at `path` as it was.
bool exportVia(const wxString &path, wxString *error, const std::function<bool(const wxString &)> &write)
{
    std::string data, reason = "the drawing could not be made";
    {
        wxLogNull quiet;
        const wxString scratch = wxFileName::CreateTempFileName("zelt-preview");
        if (!scratch.IsEmpty()) {
            if (write(scratch))
                platform::readRegularFile(scratch.utf8_string(), maxExportBytes, data);
            wxRemoveFile(scratch);
        }
    }
    if (!data.empty()) {
        const platform::Status written = platform::writeFileAtomically(path.utf8_string(), data);
        if (written)
            return true;
        reason = written.text();
    }
    *error = wxString::Format("Could not write %s:\n%s", path, wxString::FromUTF8(reason.c_str()));
    return false;
}

} // namespace

bool PreviewPlot::exportPng(const wxString &path, wxString *error) const
{
    const wxSize size = GetClientSize().x > 50 ? GetClientSize() : wxSize(800, 400);
    return exportVia(path, error, [&](const wxString &part) {
        wxBitmap bitmap(size);
        {
            wxMemoryDC memory(bitmap);
            // The system's own drawing: Cairo here, GDI on Windows, where
            // GDI+ (through wxGCDC) drew no text at all under Wine.
            render(memory, size, true);
        }
        return bitmap.SaveFile(part, wxBITMAP_TYPE_PNG);
    });
}

bool PreviewPlot::exportSvg(const wxString &path, wxString *error) const
{
    const wxSize size = GetClientSize().x > 50 ? GetClientSize() : wxSize(800, 400);
    return exportVia(path, error, [&](const wxString &part) {
        {
            wxSVGFileDC dc(part, size.x, size.y, 72, "Zelt preview");
            render(dc, size, true);
        }
        return wxFileName::FileExists(part);
    });
}
