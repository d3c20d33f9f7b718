#pragma once
// The Preview page: what the program will put on the generator, against
// time. The frequency of both channels on a logarithmic axis, 0 Hz on a line
// of its own below it, and below that a band for each channel with its duty
// and the stretches channel B is held low. The wheel zooms, a drag pans, a double click shows the whole program;
// so do + and -, the arrow keys and Home.

#include "run/RunLog.h"
#include "run/Timeline.h"

#include <wx/dc.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <vector>

class PreviewPlot : public wxWindow {
public:
    explicit PreviewPlot(wxWindow *parent);

    /// Shows `timeline`, whole; `note` says why it ends early, if it does.
    void setTimeline(std::shared_ptr<const Timeline> timeline, const wxString &note);
    /// Shows `message` instead of a plot (an error, or why there is none).
    void setMessage(const wxString &message);
    /// A line across the frequencies; labelled, or a fainter one between.
    struct FrequencyTick {
        double hz;
        bool labelled;
    };
    /// The frequency axis' lines, bottom up.
    std::vector<FrequencyTick> frequencyTicks() const;
    /// A linear frequency axis (from 0 to just over the highest step, in
    /// round steps) instead of a
    /// logarithmic one.
    void setLinear(bool linear);
    bool linear() const { return linearAxis; }
    /// The steps a run played, at the times they went out
    /// (RunLog::forEachSent), drawn over the plan in a second style; null
    /// takes them away.
    void setPlayed(const RunLog *log);
    bool showsPlayed() const { return !played[0].empty() || !played[1].empty(); }
    /// Says on the page that a newer text is being worked out; the drawing
    /// stays as it was until then. Exports never show it.
    void setUpdating(bool on);
    /// The run's time, as a cursor; negative: none.
    void setCursor(std::int64_t ms);
    std::int64_t cursor() const { return cursorMs; }
    /// The program time one pixel column of the plot stands for now.
    double msPerColumn() const;
    /// Called with the program line of a clicked step.
    void onLineClicked(std::function<void(unsigned int)> fn) { lineClicked = std::move(fn); }

    /// Draws the plot as the page shows it, onto any device context; an
    /// export (`forExport`) shows the page's caption, never what the mouse points at.
    void render(wxDC &dc, const wxSize &size, bool forExport = false) const;
    /// Writes the plot as a PNG or an SVG file of the page's size; says why not in `error`.
    bool exportPng(const wxString &path, wxString *error) const;
    bool exportSvg(const wxString &path, wxString *error) const;

    // The view, in program time, and what the pointer shows.
    std::int64_t viewStart() const { return from; }
    std::int64_t viewEnd() const { return to; }
    void showAll();
    /// Zooms by `factor` (below 1: in) about the time at pixel `x`.
    void zoom(double factor, int x);
    /// Moves the view by `dx` pixels of time.
    void pan(int dx);
    std::int64_t timeAt(int x, const wxSize &size) const;
    /// Where a channel at `hz` is drawn on a page of `size`: 0 Hz (and held
    /// low) on a line of its own below the lowest decade.
    int yOf(double hz, const wxSize &size) const;
    /// "time  A f  B f  line n" of the program at `ms`.
    wxString describe(std::int64_t ms) const;
    /// The program line that plays at `ms`; 0 for none.
    unsigned int lineAt(std::int64_t ms) const;
    const Timeline *timeline() const { return data.get(); }
    const wxString &message() const { return text; }
    const wxString &note() const { return cutNote; }

private:
    /// What one channel does from `t` until the next change: 16 bytes
    /// beside the timeline's own step, for a plan of a million steps.
    struct Change {
        std::int64_t t;
        std::uint32_t step; ///< in the timeline's steps
        float level;        ///< height on the frequency axis, 0 at its foot and 1 at its top
    };
    PlayedStep stepOf(const Change &c) const { return data->steps[c.step]; }
    struct Layout;

    void onPaint(wxPaintEvent &);
    void onMouse(wxMouseEvent &event);
    void onKey(wxKeyEvent &event);
    /// What the colours stand for, beside the top line's text of `infoWidth`.
    void drawLegend(wxDC &dc, const Layout &l, int infoWidth) const;
    void clampView();
    Layout layout(const wxSize &size) const;
    /// The pixel column of the cursor at `ms`, -1 outside the view.
    int cursorColumn(std::int64_t ms) const;
    /// The steps of `set` until `lastMs`, one line for each channel, in `pens`.
    template <class Step>
    void drawFrequencies(wxDC &dc, const Layout &l, const std::vector<Step> (&set)[2], const wxPen (&pens)[2],
                         std::int64_t lastMs) const;
    float levelOf(const Change &c) const;
    /// Height on the frequency axis of `hz` > 0: 0 at its foot, 1 at its top.
    double levelFor(double hz) const;
    void drawBands(wxDC &dc, const Layout &l) const;
    void drawAxes(wxDC &dc, const Layout &l) const;
    const Change *changeAt(int channel, std::int64_t ms) const;

    std::shared_ptr<const Timeline> data;
    std::vector<Change> channels[2];
    /// A played step as the line draws it: 16 bytes, for a run of millions.
    struct Point {
        std::int64_t t;
        float hz;    ///< 0 when held or held low
        float level; ///< from hz, on the axis as it is
    };
    std::vector<Point> played[2]; ///< of the last run, over the plan
    float levelOf(const Point &p) const;
    void levelAll();
    std::int64_t playedEndMs = 0;  ///< when its last step went out: a stopped run ends there
    double lowHz = 1, highHz = 10;           ///< the logarithmic axis: whole decades
    double linearTopHz = 10, linearStepHz = 2; ///< the linear axis: from 0, in round steps
    bool linearAxis = false;
    std::int64_t endMs = 1;
    std::int64_t from = 0, to = 1;
    std::int64_t cursorMs = -1;
    wxString text;
    wxString cutNote;
    int hoverX = -1;
    int dragX = -1;
    bool dragged = false;
    bool updating = false;
    std::function<void(unsigned int)> lineClicked;
};
