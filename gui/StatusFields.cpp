/*
 * Measures the text of the fixed-width fields and sets all widths in one call, skipped when none
 * changed.
 */
#include "StatusFields.h"

#include <algorithm>
#include <vector>

void fitStatusFields(wxStatusBar &bar)
{
    const int n = bar.GetFieldsCount();
    std::vector<int> widths(static_cast<std::size_t>(n));
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        int &w = widths[static_cast<std::size_t>(i)];
        w = bar.GetStatusWidth(i);
        // Negative widths are proportional shares and go back unchanged.
        if (w < 0)
            continue;
        const wxString text = bar.GetStatusText(i);
        // The field's frame and margins, on top of the text itself.
        const int fit = text.IsEmpty() ? 0 : bar.GetTextExtent(text).x + bar.FromDIP(32);
        // A bar 1000 pixels wide caps a field at 400.
        const int fitted = std::min(fit, bar.GetClientSize().x * 2 / 5);
        changed = changed || fitted != w;
        w = fitted;
    }
    if (changed)
        bar.SetStatusWidths(n, widths.data());
}
