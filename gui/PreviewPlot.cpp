/*
 * Keeps the preview plot's data and visible time span, and answers the mouse, the keys and paint
 * requests. setTimeline splits a plan's steps by channel, derives both frequency axes from them
 * and stores a ready level with each step, while setPlayed does the same for a run's steps on the
 * plan's axes. The span from..to is what zoom, pan and showAll change, and drawing and pointer
 * hits both turn it into pixels through the same layout. Painting goes through render, which the
 * exports also use.
 */
#include "PreviewPlot.h"

#include "platform/Files.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/dcsvg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

#include "PreviewPlotShared.h"

using namespace plot;



PreviewPlot::PreviewPlot(wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "previewPlot")
{
    // wxAutoBufferedPaintDC in onPaint needs this style: the background is not erased separately,
    // so the buffered drawing must fill the whole window, as render does by clearing first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(200, 120));
    Bind(wxEVT_PAINT, &PreviewPlot::onPaint, this);
    for (auto type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOUSEWHEEL,
                      wxEVT_LEAVE_WINDOW})
        Bind(type, &PreviewPlot::onMouse, this);
    Bind(wxEVT_CHAR, &PreviewPlot::onKey, this);
    // The focus ring comes and goes with the keys.
    const auto focusMoved = [this](wxFocusEvent &e) {
        Refresh();
        // Skipped so that the default focus handling still runs after the redraw.
        e.Skip();
    };
    Bind(wxEVT_SET_FOCUS, focusMoved);
    Bind(wxEVT_KILL_FOCUS, focusMoved);
    text = "No program yet.";
}

// The timeline must not be null, as it is read at once; setMessage is the way to show that there
// is none. Each Change holds an index into the timeline's steps, so the channel lists are rebuilt
// whenever the data is replaced. The view goes back to the whole program.
void PreviewPlot::setTimeline(std::shared_ptr<const Timeline> timeline, const wxString &note)
{
    data = std::move(timeline);
    cutNote = note;
    text.clear();
    for (auto &c : channels) {
        c.clear();
        c.shrink_to_fit();
    }
    std::size_t on[2] = {0, 0};
    for (const PlayedStep &s : data->steps)
        if (s.channel == 0 || s.channel == 1)
            ++on[s.channel];
    for (int c = 0; c < 2; ++c)
        channels[c].reserve(on[c]); // each whole at once: no copy as it grows
    double low = 0, high = 0;
    for (std::size_t i = 0; i < data->steps.size(); ++i) {
        const PlayedStep s = data->steps[i];
        if (s.channel < 0 || s.channel > 1)
            continue;
        // The level stays 0 until levelAll below, because the axis limits are known only after the
        // last step. The steps' order is kept, and changeAt's binary search relies on it being by
        // time.
        channels[s.channel].push_back({s.timeMs, static_cast<std::uint32_t>(i), 0});
        // Steps at 0 Hz stay out of the range: a logarithmic axis has no place for them, and they
        // are drawn on the 0 Hz row.
        if (s.frequency > 0) {
            low = low == 0 ? s.frequency : std::min(low, s.frequency);
            high = std::max(high, s.frequency);
        }
    }
    // Whole decades, at least one.
    lowHz = low > 0 ? std::pow(10.0, std::floor(std::log10(low))) : 1;
    highHz = high > 0 ? std::pow(10.0, std::ceil(std::log10(high))) : 10;
    // A plan that holds only 1000 Hz has both limits at 1000; without this, levelFor would divide
    // by log10(1), which is 0.
    if (highHz <= lowHz)
        highHz = lowHz * 10;
    // Four to eight steps of 1, 2 or 5 times a power of ten, up to the highest step.
    const double top = high > 0 ? high : 10;
    // With a top of 4500 Hz the magnitude is 100. Steps of 100, 200 and 500 Hz would need 45, 22.5
    // and 9 of them, so 1000 Hz is taken, with 4.5.
    const double magnitude = std::pow(10.0, std::floor(std::log10(top / 5)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        linearStepHz = m * magnitude;
        if (top / linearStepHz <= 8.0001)
            break;
    }
    // Rounded up to a whole step, so 4500 Hz gives 5000. The small subtraction keeps a top that is
    // already a whole multiple from gaining a step through rounding error.
    linearTopHz = std::ceil(top / linearStepHz - 1e-9) * linearStepHz;
    // Only now, since levelFor reads the limits set above. The played points are levelled again
    // too, as their axis has changed with the plan.
    levelAll();
    // At least 1 ms, so that an empty program still leaves a span to divide by.
    endMs = std::max<std::int64_t>(1, data->endMs);
    showAll();
}

// Gives 0 at the foot of the axis and 1 at its top. On a logarithmic axis from 10 Hz to 10 kHz,
// 100 Hz is one decade of three, so 0.33. Callers deal with 0 Hz themselves before they come here.
double PreviewPlot::levelFor(double hz) const
{
    // Logarithmic over whole decades, or linear from 0 to the top step.
    const double level = linearAxis ? hz / linearTopHz : std::log10(hz / lowHz) / std::log10(highHz / lowHz);
    return std::clamp(level, 0.0, 1.0); // a played step beyond the plan's range stays in the frame
}

float PreviewPlot::levelOf(const Change &c) const
{
    const PlayedStep s = stepOf(c);
    // Held low counts as 0 Hz whatever frequency the step carries.
    if (s.heldLow || s.frequency <= 0)
        return zeroLevel;
    return static_cast<float>(levelFor(s.frequency));
}

float PreviewPlot::levelOf(const Point &p) const
{
    return p.hz > 0 ? static_cast<float>(levelFor(p.hz)) : zeroLevel;
}

void PreviewPlot::setLinear(bool linear)
{
    if (linear == linearAxis)
        return;
    linearAxis = linear;
    levelAll();
    Refresh();
}

std::vector<PreviewPlot::FrequencyTick> PreviewPlot::frequencyTicks() const
{
    std::vector<FrequencyTick> ticks;
    if (linearAxis) {
        // Starts at 1 because drawAxes draws the 0 Hz line itself. The tolerance keeps the top
        // tick when the product is a rounding error too high.
        for (int k = 1; k * linearStepHz <= linearTopHz * 1.0001; ++k)
            ticks.push_back({k * linearStepHz, true});
        return ticks;
    }
    // Every decade; within a view of less than two decades, also 2 to 9,
    // with 2 and 5 labelled.
    const bool fine = std::log10(highHz / lowHz) < 2.001;
    // The tolerances serve the same end here: the top decade is kept by the loop, while the inner
    // one stops short of it, so that no tick is given twice or lies above the axis.
    for (double f = lowHz; f <= highHz * 1.001; f *= 10) {
        ticks.push_back({f, true});
        if (fine)
            for (int m = 2; m <= 9 && f * m < highHz * 0.999; ++m)
                ticks.push_back({f * m, m == 2 || m == 5});
    }
    return ticks;
}

void PreviewPlot::levelAll()
{
    // Worked out once for each axis, so that a redraw only scales.
    for (auto &c : channels)
        for (Change &x : c)
            x.level = levelOf(x);
    for (auto &c : played)
        for (Point &p : c)
            p.level = levelOf(p);
}

// A null log removes the played curve. Levels are taken from the axes as they stand, so a
// frequency beyond the plan's range is drawn at the frame's edge.
void PreviewPlot::setPlayed(const RunLog *log)
{
    for (auto &c : played) {
        c.clear();
        c.shrink_to_fit();
    }
    playedEndMs = 0;
    if (log != nullptr) {
        std::size_t on[2] = {0, 0};
        log->forEachSent([&](const PlayedStep &s) {
            if (s.channel == 0 || s.channel == 1)
                ++on[s.channel];
        });
        for (int c = 0; c < 2; ++c)
            played[c].reserve(on[c]); // each whole at once: no copy as it grows
        log->forEachSent([&](const PlayedStep &s) {
            // Set before the channel test, so that a step for neither channel still moves the
            // run's end.
            playedEndMs = s.timeMs;
            if (s.channel != 0 && s.channel != 1)
                return;
            // Held low is stored as 0 Hz, which levelOf then puts on the 0 Hz row.
            Point p{s.timeMs, s.heldLow ? 0.0F : static_cast<float>(s.frequency), 0};
            p.level = levelOf(p);
            played[s.channel].push_back(p);
        });
    }
    // A run that paused or held past the plan's end is shown whole.
    const bool wholeShown = from == 0 && to == endMs;
    // A plan of 60000 ms whose run ended at 65000 ms gives 65000. A view of the whole program
    // widens with it, but one that was zoomed in stays where it is; that is why the test comes
    // before this line.
    endMs = std::max<std::int64_t>(data ? std::max<std::int64_t>(1, data->endMs) : endMs, playedEndMs);
    if (wholeShown)
        to = endMs;
    Refresh();
}

void PreviewPlot::setMessage(const wxString &message)
{
    data.reset();
    // The changes index into the timeline just released, so they must go with it.
    for (auto &c : channels)
        c.clear();
    text = message;
    cutNote.clear();
    Refresh();
}

void PreviewPlot::setUpdating(bool on)
{
    if (on == updating)
        return;
    updating = on;
    Refresh();
}

void PreviewPlot::setCursor(std::int64_t ms)
{
    if (ms == cursorMs)
        return;
    // Drawn again only when it moves to another column: a long program's
    // plot is costly to draw, and its cursor crosses a column in seconds.
    const int before = cursorColumn(cursorMs);
    cursorMs = ms;
    if (cursorColumn(ms) != before)
        Refresh();
}

// Gives -1 when the cursor is out of view, so moves outside the view compare equal and cause no
// redraw. The column is worked out as render places the cursor line; the two must agree, or
// setCursor would skip redraws that are needed.
int PreviewPlot::cursorColumn(std::int64_t ms) const
{
    if (!data || ms < from || ms > to || to <= from)
        return -1;
    const Layout l = layout(GetClientSize());
    return l.plot.x + static_cast<int>(static_cast<double>(ms - from) * l.plot.width / (to - from));
}

double PreviewPlot::msPerColumn() const
{
    const int width = layout(GetClientSize()).plot.width;
    return width > 0 ? static_cast<double>(to - from) / width : 0;
}

void PreviewPlot::showAll()
{
    from = 0;
    to = endMs;
    Refresh();
}

// Brings the view back inside 0..endMs after a zoom or pan. The span is settled first and then the
// start, so a view pushed past an end slides back instead of shrinking: with an end of 60000,
// -5000..15000 becomes 0..20000. The span is never below 10 ms, even for a shorter program.
void PreviewPlot::clampView()
{
    const std::int64_t span = std::clamp<std::int64_t>(to - from, 10, std::max<std::int64_t>(10, endMs));
    from = std::clamp<std::int64_t>(from, 0, std::max<std::int64_t>(0, endMs - span));
    to = from + span;
}

// A factor below 1 zooms in, and the time under x stays under x unless clampView has to shift the
// view. With 0..10000 shown and x at 4000, a factor of 0.8 gives 800..8800.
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
    // A drag to the right shows earlier times: 50 pixels on a plot 500 wide that shows 10000 ms
    // take 1000 ms off both ends.
    const std::int64_t shift =
        static_cast<std::int64_t>(std::llround(static_cast<double>(dx) * static_cast<double>(to - from) /
                                               std::max(1, l.plot.width)));
    from -= shift;
    to -= shift;
    clampView();
    Refresh();
}

// Stacks, from the top, the text line, the plot, the 0 Hz row if the axis is logarithmic, the two
// duty bands and the time labels. Drawing and pointer hits must pass the same size to agree.
PreviewPlot::Layout PreviewPlot::layout(const wxSize &size) const
{
    Layout l;
    // From the font and the screen's scale, so that labels fit at any DPI.
    // A linear axis has its 0 Hz at its foot; a logarithmic one, on a row of its own below.
    const int text = GetCharHeight();
    const int left = std::max(FromDIP(64), GetTextExtent("1.25 MHz").x + FromDIP(8)), right = FromDIP(12);
    const int top = text + FromDIP(6), bandHeight = FromDIP(14), axis = text + FromDIP(2);
    const int zero = linearAxis ? 0 : std::max(FromDIP(14), text);
    const int bottom = size.y - axis - 2 * (bandHeight + 4);
    // At least one pixel each way, however small the window: timeAt and others divide by the
    // width.
    l.plot = wxRect(left, top, std::max(1, size.x - left - right), std::max(1, bottom - top - zero));
    l.zeroY = linearAxis ? l.plot.GetBottom() - levelMargin : l.plot.GetBottom() + zero / 2 + 1;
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

// The result is not limited to the program: x left of the plot can give a time before the view or
// below 0. Rounding down, not towards zero, keeps the columns even on both sides of the plot's
// edge.
std::int64_t PreviewPlot::timeAt(int x, const wxSize &size) const
{
    const Layout l = layout(size);
    const double f = static_cast<double>(x - l.plot.x) / l.plot.width;
    return from + static_cast<std::int64_t>(std::floor(f * static_cast<double>(to - from)));
}

// Finds the last change at or before `ms`, the later in the list if several share a time, or null
// before the channel's first. The pointer holds only until the channels are next rebuilt or
// cleared.
const PreviewPlot::Change *PreviewPlot::changeAt(int channel, std::int64_t ms) const
{
    const std::vector<Change> &c = channels[channel];
    auto it = std::upper_bound(c.begin(), c.end(), ms, [](std::int64_t t, const Change &x) { return t < x.t; });
    return it == c.begin() ? nullptr : &*(it - 1);
}

// Gives 0 when no program line applies. If A changed at 2000 ms and B at 3000 ms, a time of 3500
// gives B's line.
unsigned int PreviewPlot::lineAt(std::int64_t ms) const
{
    const Change *a = changeAt(0, ms), *b = changeAt(1, ms);
    if (a == nullptr || b == nullptr) {
        const Change *one = a != nullptr ? a : b;
        return one == nullptr ? 0 : stepOf(*one).line;
    }
    // The channel that changed last; at the same moment, the one a program
    // line set (the run's start settings have none).
    const unsigned int lineA = stepOf(*a).line, lineB = stepOf(*b).line;
    if (a->t != b->t)
        return a->t > b->t ? lineA : lineB;
    return lineB != 0 ? lineB : lineA;
}

// Empty outside the program, which makes render show its general note instead.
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
        // A channel at 0 Hz stands still: high, unless it was held low.
        const PlayedStep s = stepOf(*x);
        d += s.heldLow           ? wxString("held low")
             : s.frequency <= 0 ? wxString("held high")
                                : hertzText(s.frequency) + wxString::Format(" %g%%", s.duty);
    }
    const unsigned int line = lineAt(ms);
    if (line != 0)
        d += wxString::Format("   line %u", line);
    return d;
}

void PreviewPlot::onPaint(wxPaintEvent &)
{
    wxAutoBufferedPaintDC paint(this);
    render(paint, GetClientSize()); // as the PNG export draws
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
    // Positive moves the view as a drag to the right does, so the left key goes back in time.
    case WXK_LEFT: case WXK_NUMPAD_LEFT: pan(l.plot.width / 10); break;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: pan(-l.plot.width / 10); break;
    case WXK_HOME: case WXK_NUMPAD_HOME: showAll(); break;
    // Keys not used here are passed on for default handling.
    default: event.Skip(); break;
    }
}

void PreviewPlot::onMouse(wxMouseEvent &event)
{
    const wxEventType type = event.GetEventType();
    // Comes before the data test, so that the hover position is cleared even when only a message
    // is shown.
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
        // With the capture, a drag goes on and its release arrives even when the pointer leaves
        // the window.
        CaptureMouse();
    } else if (type == wxEVT_LEFT_UP) {
        // wxWidgets allows a release only by the window that holds the capture, and a button can
        // come up here without a press before it.
        if (HasCapture())
            ReleaseMouse();
        // A press that never moved sideways is a click and reports the line under the pointer; a
        // drag reports none.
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
            // Each move pans by the distance since the last one, so the start must follow the
            // pointer.
            dragX = event.GetX();
        }
        hoverX = event.GetX();
        Refresh();
    }
}

