#include "PreviewPlot.h"

#include "platform/Files.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/dcsvg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

namespace {

// The run display's colours.
const wxColour background(0, 0, 0), channelColour[2] = {wxColour(0, 255, 255), wxColour(128, 255, 128)};
const wxColour gridColour(60, 60, 60), textColour(200, 200, 200), cursorColour(255, 80, 80), lowColour(150, 60, 60);
// What a run played: lighter, over the plan.
const wxColour playedColour[2] = {wxColour(220, 255, 255), wxColour(230, 255, 200)};

/// "H:MM:SS", with milliseconds when `withMs`.
wxString clockText(std::int64_t ms, bool withMs)
{
    const std::int64_t s = ms / 1000;
    wxString t = wxString::Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    if (withMs)
        t += wxString::Format(".%03lld", static_cast<long long>(ms % 1000));
    return t;
}

wxString hertzText(double f)
{
    if (f >= 1e6)
        return wxString::Format("%g MHz", f / 1e6);
    if (f >= 1e3)
        return wxString::Format("%g kHz", f / 1e3);
    return wxString::Format("%g Hz", f);
}

/// A tick spacing that gives at most `most` ticks over `span` ms.
std::int64_t tickSpacing(std::int64_t span, int most)
{
    static const std::int64_t steps[] = {1,      2,      5,       10,      20,      50,       100,      200,
                                         500,    1000,   2000,    5000,    10000,   15000,    30000,    60000,
                                         120000, 300000, 600000,  900000,  1800000, 3600000,  7200000,  10800000,
                                         21600000, 43200000, 86400000};
    for (std::int64_t s : steps)
        if (span / s <= most)
            return s;
    std::int64_t s = 86400000;
    while (span / s > most)
        s *= 2;
    return s;
}

/// Pixels between the frame and the lowest and highest decade: a step on
/// either stays in view, apart from the frame.
constexpr int levelMargin = 4;

/// The level of a channel at 0 Hz or held low: drawn on a line of its own
/// below the frequencies, not on the lowest decade.
constexpr float zeroLevel = -1.0f;

} // namespace

struct PreviewPlot::Layout {
    wxRect plot;     // the frequencies
    int zeroY;       // the line of 0 Hz and held low, below the frequencies
    wxRect band[2];  // the duty of each channel
    int axisY;       // the time axis' labels
    int width;       // of the whole page
};

PreviewPlot::PreviewPlot(wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "previewPlot")
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(200, 120));
    Bind(wxEVT_PAINT, &PreviewPlot::onPaint, this);
    for (auto type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOUSEWHEEL,
                      wxEVT_LEAVE_WINDOW})
        Bind(type, &PreviewPlot::onMouse, this);
    Bind(wxEVT_CHAR, &PreviewPlot::onKey, this);
    text = "No program yet.";
}

void PreviewPlot::setTimeline(std::shared_ptr<const Timeline> timeline, const wxString &note)
{
    data = std::move(timeline);
    cutNote = note;
    text.clear();
    for (auto &c : channels)
        c.clear();
    double low = 0, high = 0;
    for (const PlayedStep &s : data->steps) {
        if (s.channel < 0 || s.channel > 1)
            continue;
        channels[s.channel].push_back({s.timeMs, s.frequency, s.duty, s.heldLow, s.line, 0});
        if (s.frequency > 0) {
            low = low == 0 ? s.frequency : std::min(low, s.frequency);
            high = std::max(high, s.frequency);
        }
    }
    // Whole decades, at least one.
    lowHz = low > 0 ? std::pow(10.0, std::floor(std::log10(low))) : 1;
    highHz = high > 0 ? std::pow(10.0, std::ceil(std::log10(high))) : 10;
    if (highHz <= lowHz)
        highHz = lowHz * 10;
    // Worked out once here, so that a redraw only scales.
    for (auto *set : {&channels, &played})
        for (auto &c : *set)
            for (Change &x : c)
                x.level = levelOf(x);
    endMs = std::max<std::int64_t>(1, data->endMs);
    showAll();
}

double PreviewPlot::levelFor(double hz) const
{
    // Logarithmic over whole decades, or linear from 0 to the top decade.
    const double level = linearAxis ? hz / highHz : std::log10(hz / lowHz) / std::log10(highHz / lowHz);
    return std::clamp(level, 0.0, 1.0); // a played step beyond the plan's range stays in the frame
}

float PreviewPlot::levelOf(const Change &c) const
{
    if (c.low || c.frequency <= 0)
        return zeroLevel;
    return static_cast<float>(levelFor(c.frequency));
}

void PreviewPlot::setLinear(bool linear)
{
    if (linear == linearAxis)
        return;
    linearAxis = linear;
    for (auto *set : {&channels, &played})
        for (auto &c : *set)
            for (Change &x : c)
                x.level = levelOf(x);
    Refresh();
}

std::vector<PreviewPlot::FrequencyTick> PreviewPlot::frequencyTicks() const
{
    std::vector<FrequencyTick> ticks;
    if (linearAxis) {
        // A round step that gives five to ten lines up to the top.
        double step = std::pow(10.0, std::floor(std::log10(highHz)));
        while (highHz / step < 5)
            step /= 2;
        for (int k = 1; k * step <= highHz * 1.001; ++k)
            ticks.push_back({k * step, true});
        return ticks;
    }
    // Every decade; within a view of less than two decades, also 2 to 9,
    // with 2 and 5 labelled.
    const bool fine = std::log10(highHz / lowHz) < 2.001;
    for (double f = lowHz; f <= highHz * 1.001; f *= 10) {
        ticks.push_back({f, true});
        if (fine)
            for (int m = 2; m <= 9 && f * m < highHz * 0.999; ++m)
                ticks.push_back({f * m, m == 2 || m == 5});
    }
    return ticks;
}

void PreviewPlot::setPlayed(const std::vector<PlayedStep> &steps)
{
    for (auto &c : played)
        c.clear();
    for (const PlayedStep &s : steps) {
        if (s.channel < 0 || s.channel > 1)
            continue;
        Change c{s.timeMs, s.frequency, s.duty, s.heldLow, s.line, 0};
        c.level = levelOf(c);
        played[s.channel].push_back(c);
    }
    Refresh();
}

void PreviewPlot::setMessage(const wxString &message)
{
    data.reset();
    for (auto &c : channels)
        c.clear();
    text = message;
    cutNote.clear();
    Refresh();
}

void PreviewPlot::setCursor(std::int64_t ms)
{
    if (ms == cursorMs)
        return;
    cursorMs = ms;
    Refresh();
}

void PreviewPlot::showAll()
{
    from = 0;
    to = endMs;
    Refresh();
}

void PreviewPlot::clampView()
{
    const std::int64_t span = std::clamp<std::int64_t>(to - from, 10, std::max<std::int64_t>(10, endMs));
    from = std::clamp<std::int64_t>(from, 0, std::max<std::int64_t>(0, endMs - span));
    to = from + span;
}

void PreviewPlot::zoom(double factor, int x)
{
    const std::int64_t at = timeAt(x, GetClientSize());
    from = at - static_cast<std::int64_t>(std::llround(static_cast<double>(at - from) * factor));
    to = at + static_cast<std::int64_t>(std::llround(static_cast<double>(to - at) * factor));
    clampView();
    Refresh();
}

void PreviewPlot::pan(int dx)
{
    const Layout l = layout(GetClientSize());
    const std::int64_t shift =
        static_cast<std::int64_t>(std::llround(static_cast<double>(dx) * static_cast<double>(to - from) /
                                               std::max(1, l.plot.width)));
    from -= shift;
    to -= shift;
    clampView();
    Refresh();
}

PreviewPlot::Layout PreviewPlot::layout(const wxSize &size) const
{
    Layout l;
    const int left = 64, right = 12, top = 22, bandHeight = 14, axis = 18, zero = 14;
    const int bottom = size.y - axis - 2 * (bandHeight + 4);
    l.plot = wxRect(left, top, std::max(1, size.x - left - right), std::max(1, bottom - top - zero));
    l.zeroY = l.plot.GetBottom() + zero / 2 + 1;
    for (int c = 0; c < 2; ++c)
        l.band[c] = wxRect(left, bottom + 4 + c * (bandHeight + 4), l.plot.width, bandHeight);
    l.axisY = size.y - axis + 2;
    l.width = size.x;
    return l;
}

int PreviewPlot::yOf(double hz, const wxSize &size) const
{
    const Layout l = layout(size);
    if (hz <= 0)
        return l.zeroY;
    return l.plot.GetBottom() - levelMargin - static_cast<int>(levelFor(hz) * (l.plot.height - 1 - 2 * levelMargin));
}

std::int64_t PreviewPlot::timeAt(int x, const wxSize &size) const
{
    const Layout l = layout(size);
    const double f = static_cast<double>(x - l.plot.x) / l.plot.width;
    return from + static_cast<std::int64_t>(std::floor(f * static_cast<double>(to - from)));
}

const PreviewPlot::Change *PreviewPlot::changeAt(int channel, std::int64_t ms) const
{
    const std::vector<Change> &c = channels[channel];
    auto it = std::upper_bound(c.begin(), c.end(), ms, [](std::int64_t t, const Change &x) { return t < x.t; });
    return it == c.begin() ? nullptr : &*(it - 1);
}

unsigned int PreviewPlot::lineAt(std::int64_t ms) const
{
    const Change *a = changeAt(0, ms), *b = changeAt(1, ms);
    if (a == nullptr || b == nullptr) {
        const Change *one = a != nullptr ? a : b;
        return one == nullptr ? 0 : one->line;
    }
    // The channel that changed last; at the same moment, the one a program
    // line set (the run's start settings have none).
    if (a->t != b->t)
        return a->t > b->t ? a->line : b->line;
    return b->line != 0 ? b->line : a->line;
}

wxString PreviewPlot::describe(std::int64_t ms) const
{
    if (!data || ms < 0 || ms > endMs)
        return wxString();
    wxString d = clockText(ms, to - from < 60000);
    for (int c = 0; c < 2; ++c) {
        const Change *x = changeAt(c, ms);
        if (x == nullptr)
            continue;
        d += wxString::Format("   %c ", c == 0 ? 'A' : 'B');
        d += x->low ? wxString("held low") : hertzText(x->frequency) + wxString::Format(" %g%%", x->duty);
    }
    const unsigned int line = lineAt(ms);
    if (line != 0)
        d += wxString::Format("   line %u", line);
    return d;
}

void PreviewPlot::onPaint(wxPaintEvent &)
{
    wxAutoBufferedPaintDC paint(this);
    wxGCDC dc(paint);
    render(dc, GetClientSize());
}

void PreviewPlot::render(wxDC &dc, const wxSize &size) const
{
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(textColour);
    if (!data) {
        dc.DrawLabel(text, wxRect(size), wxALIGN_CENTER);
        return;
    }
    const Layout l = layout(size);
    drawAxes(dc, l);
    drawBands(dc, l);
    const wxPen planned[2] = {wxPen(channelColour[0], 2), wxPen(channelColour[1], 2)};
    drawFrequencies(dc, l, channels, planned);
    if (showsPlayed()) {
        // What the run played, pauses, holds and skips included, over the
        // plan: thin and light (a dashed line would cost four times the redraw).
        const wxPen run[2] = {wxPen(playedColour[0], 1), wxPen(playedColour[1], 1)};
        drawFrequencies(dc, l, played, run);
    }
    if (cursorMs >= from && cursorMs <= to) {
        const int x = l.plot.x + static_cast<int>(static_cast<double>(cursorMs - from) * l.plot.width / (to - from));
        dc.SetPen(wxPen(cursorColour, 1));
        dc.DrawLine(x, l.plot.y, x, l.band[1].GetBottom());
    }
    wxString info = hoverX >= l.plot.x && hoverX <= l.plot.GetRight() ? describe(timeAt(hoverX, size)) : wxString();
    if (info.empty())
        info = cutNote.empty() ? "The whole program: " + clockText(data->endMs, false) : cutNote;
    dc.DrawText(info, l.plot.x, 3);
    drawLegend(dc, l, dc.GetTextExtent(info).x);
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
    // 0 Hz (held high, or held low) on its own dotted line below them.
    dc.SetPen(wxPen(gridColour, 1, wxPENSTYLE_DOT));
    dc.DrawLine(l.plot.x, l.zeroY, l.plot.GetRight(), l.zeroY);
    dc.DrawText("0 Hz", l.plot.x - dc.GetTextExtent("0 Hz").x - 4, l.zeroY - dc.GetCharHeight() / 2);
    dc.SetPen(wxPen(gridColour, 1));
    // Time, in h:m:s.
    const std::int64_t step = tickSpacing(to - from, std::max(1, l.plot.width / 90));
    for (std::int64_t t = (from + step - 1) / step * step; t <= to; t += step) {
        const int x = l.plot.x + static_cast<int>(static_cast<double>(t - from) * l.plot.width / (to - from));
        dc.DrawLine(x, l.plot.y, x, l.plot.GetBottom());
        const wxString label = clockText(t, step < 1000);
        // Centred on its tick, but never cut at either edge of the page.
        const int w = dc.GetTextExtent(label).x;
        dc.DrawText(label, std::clamp(x - w / 2, 0, std::max(0, l.width - w - 3)), l.axisY);
    }
    for (int c = 0; c < 2; ++c)
        dc.DrawText(c == 0 ? "A" : "B", l.band[c].x - 14, l.band[c].y);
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
    int width = 0;
    for (const Key &k : keys)
        width += dc.GetTextExtent(k.text).x + 26;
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
        x -= 16;
        if (k->swatch) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(k->colour));
            dc.DrawRectangle(x, y - 4, 12, 8);
        } else {
            dc.SetPen(wxPen(k->colour, 2));
            dc.DrawLine(x, y, x + 12, y);
        }
        x -= 10;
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
            if (run->low) {
                dc.SetBrush(wxBrush(lowColour));
                dc.DrawRectangle(band.x + runStart, band.y, end - runStart, band.height);
            } else {
                const int h = static_cast<int>(std::lround(band.height * std::clamp(run->duty, 0.0, 100.0) / 100));
                dc.SetBrush(wxBrush(channelColour[c].ChangeLightness(60)));
                dc.DrawRectangle(band.x + runStart, band.GetBottom() + 1 - h, end - runStart, h);
            }
        };
        for (int px = 0; px < band.width; ++px) {
            const std::int64_t t = from + static_cast<std::int64_t>(static_cast<double>(px) * (to - from) / band.width);
            const Change *now = t > endMs ? nullptr : changeAt(c, t);
            const bool same = now != nullptr && run != nullptr && now->low == run->low && now->duty == run->duty;
            if (!same) {
                flush(px);
                run = now;
                runStart = px;
            }
        }
        flush(band.width);
    }
}

void PreviewPlot::drawFrequencies(wxDC &dc, const Layout &l, const std::vector<Change> (&set)[2],
                                  const wxPen (&pens)[2]) const
{
    const float scale = static_cast<float>(l.plot.height - 1 - 2 * levelMargin);
    auto yOf = [&](float level) {
        return level < 0 ? l.zeroY : l.plot.GetBottom() - levelMargin - static_cast<int>(level * scale);
    };
    const double span = static_cast<double>(to - from);
    for (int c = 1; c >= 0; --c) {
        const std::vector<Change> &steps = set[c];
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
                                          [](std::int64_t t, const Change &x) { return t < x.t; });
            if (first != steps.begin())
                i = static_cast<std::size_t>(first - steps.begin()) - 1;
        }
        for (int px = 0; px < l.plot.width; ++px) {
            const std::int64_t t0 = from + static_cast<std::int64_t>(px * span / l.plot.width);
            const std::int64_t t1 = from + static_cast<std::int64_t>((px + 1) * span / l.plot.width);
            if (t0 > endMs)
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

void PreviewPlot::onKey(wxKeyEvent &event)
{
    if (!data) {
        event.Skip();
        return;
    }
    // About the middle, as the wheel zooms about the pointer; a tenth of the
    // page at a time.
    const wxSize size = GetClientSize();
    const Layout l = layout(size);
    const int middle = l.plot.x + l.plot.width / 2;
    switch (event.GetKeyCode()) {
    case '+': case '=': case WXK_NUMPAD_ADD: zoom(0.8, middle); break;
    case '-': case WXK_NUMPAD_SUBTRACT: zoom(1.25, middle); break;
    case WXK_LEFT: case WXK_NUMPAD_LEFT: pan(l.plot.width / 10); break;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: pan(-l.plot.width / 10); break;
    case WXK_HOME: case WXK_NUMPAD_HOME: showAll(); break;
    default: event.Skip(); break;
    }
}

void PreviewPlot::onMouse(wxMouseEvent &event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEAVE_WINDOW) {
        hoverX = -1;
        Refresh();
        return;
    }
    if (!data)
        return;
    if (type == wxEVT_MOUSEWHEEL) {
        zoom(event.GetWheelRotation() > 0 ? 0.8 : 1.25, event.GetX());
    } else if (type == wxEVT_LEFT_DCLICK) {
        showAll();
    } else if (type == wxEVT_LEFT_DOWN) {
        SetFocus(); // for the keys that zoom and pan
        dragX = event.GetX();
        dragged = false;
        CaptureMouse();
    } else if (type == wxEVT_LEFT_UP) {
        if (HasCapture())
            ReleaseMouse();
        if (!dragged && lineClicked) {
            const unsigned int line = lineAt(timeAt(event.GetX(), GetClientSize()));
            if (line != 0)
                lineClicked(line);
        }
        dragX = -1;
    } else if (type == wxEVT_MOTION) {
        if (dragX >= 0 && event.LeftIsDown() && event.GetX() != dragX) {
            dragged = true;
            pan(event.GetX() - dragX);
            dragX = event.GetX();
        }
        hoverX = event.GetX();
        Refresh();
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
    if (!data.empty() && platform::writeFileAtomically(path.utf8_string(), data, reason))
        return true;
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
            wxGCDC dc(memory);
            render(dc, size);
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
            render(dc, size);
        }
        return wxFileName::FileExists(part);
    });
}
