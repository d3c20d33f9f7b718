#pragma once
// The run display's target in the window: texts reach the controls on the
// GUI thread, in order, through the window's queue of calls, so that a
// call the run queues after them comes after them. Changes that arrive
// faster than the window draws are merged, so a fast sweep queues one call
// at a time, not one per step.

#include "engine/UI.h"

#include <wx/notebook.h>
#include <wx/stattext.h>
#include "ProgramEditor.h"

#include <map>
#include <mutex>
#include <string>

class WxDisplay : public DisplayTarget {
public:
    WxDisplay(wxEvtHandler *gui, std::map<Label, wxStaticText *> labels, wxNotebook *noteBook, ProgramEditor *editor);

    void setLabel(Label which, const char *text) override;
    void selectPage(int page) override;
    void setSelection(long from, long to) override;
    /// Ignored: the window hands the editor back itself, when its current
    /// run's end arrives, so that a late change of an earlier run can never
    /// unlock the editor during a new one.
    void setEditable(bool editable) override;

    /// The text the engine runs on, to turn its positions into the editor's.
    void setRunText(const std::string &text);

    /// Puts on the controls what is waiting (GUI thread only).
    void flush();


private:
    void schedule();

    wxEvtHandler *gui;
    std::map<Label, wxStaticText *> labels;
    wxNotebook *noteBook;
    ProgramEditor *editor;

    std::mutex mu;
    bool scheduled = false;
    std::map<Label, std::string> pendingLabels;
    int pendingPage = -1;
    bool selectionPending = false;
    long selFrom = 0, selTo = 0;
    std::string runText;
};
