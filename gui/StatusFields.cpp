#include "StatusFields.h"

#include <algorithm>
#include <vector>

void fitStatusFields(wxStatusBar &bar)
{
    const int n = bar.GetFieldsCount();
    std::vector<int> widths(static_cast<std::size_t>(n)), fit(static_cast<std::size_t>(n), 0);
    int fitTotal = 0;
    for (int i = 0; i < n; ++i) {
        widths[static_cast<std::size_t>(i)] = bar.GetStatusWidth(i);
        if (widths[static_cast<std::size_t>(i)] < 0)
            continue;
        const wxString text = bar.GetStatusText(i);
        // The field's frame and margins, on top of the text itself.
        fit[static_cast<std::size_t>(i)] = text.IsEmpty() ? 0 : bar.GetTextExtent(text).x + bar.FromDIP(32);
        fitTotal += fit[static_cast<std::size_t>(i)];
    }
    // A third of the bar at most, shared in the measure of their texts: the
    // messages keep at least half of it beside the gauge's share.
    const int room = bar.GetClientSize().x / 3;
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        int &w = widths[static_cast<std::size_t>(i)];
        if (w < 0)
            continue;
        const int f = fit[static_cast<std::size_t>(i)];
        const int fitted = fitTotal <= room ? f : static_cast<int>(static_cast<long long>(f) * room / fitTotal);
        changed = changed || fitted != w;
        w = fitted;
    }
    if (changed)
        bar.SetStatusWidths(n, widths.data());
}
