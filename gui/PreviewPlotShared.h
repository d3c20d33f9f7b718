#pragma once
// What the preview plot's two files share: its colours, its texts of time
// and frequency, and the places of its parts on the page. The run view
// tells the time played in the same words.

#include "PreviewPlot.h"

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>

namespace plot {

// The run display's colours.
inline const wxColour background(0, 0, 0), channelColour[2] = {wxColour(0, 255, 255), wxColour(128, 255, 128)};
inline const wxColour gridColour(60, 60, 60), textColour(200, 200, 200), cursorColour(255, 80, 80), lowColour(150, 60, 60);
// What a run played: lighter, over the plan.
inline const wxColour playedColour[2] = {wxColour(220, 255, 255), wxColour(230, 255, 200)};

/// On the page while a newer text is worked out (see MyFrame::hintAfterMs).
inline const wxString updatingText = wxString::FromUTF8("updating\u2026");

/// "H:MM:SS", with milliseconds when `withMs`.
inline wxString clockText(std::int64_t ms, bool withMs)
{
    const std::int64_t s = ms / 1000;
    wxString t = wxString::Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    if (withMs)
        t += wxString::Format(".%03lld", static_cast<long long>(ms % 1000));
    return t;
}

inline wxString hertzText(double f)
{
    if (f >= 1e6)
        return wxString::Format("%g MHz", f / 1e6);
    if (f >= 1e3)
        return wxString::Format("%g kHz", f / 1e3);
    return wxString::Format("%g Hz", f);
}

/// A tick spacing that gives at most `most` ticks over `span` ms.
inline std::int64_t tickSpacing(std::int64_t span, int most)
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

} // namespace plot

struct PreviewPlot::Layout {
    wxRect plot;     // the frequencies
    int zeroY;       // the line of 0 Hz and held low, below the frequencies
    wxRect band[2];  // the duty of each channel
    int axisY;       // the time axis' labels
    int width;       // of the whole page
};
