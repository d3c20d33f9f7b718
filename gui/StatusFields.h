#pragma once
// The status bar's fields that show a fact whole (the generator, Remote
// Control) rather than a passing message.

#include <wx/statusbr.h>

/// Sizes each field of `bar` that has a fixed width to its text, all of
/// them together up to a third of the bar, and to nothing when it has none. The fields of
/// proportional width share the rest. A text cut short ends in an ellipsis
/// and shows whole under the mouse.
void fitStatusFields(wxStatusBar &bar);
