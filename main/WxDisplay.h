#pragma once
// The run display's target in the window: texts reach the controls on the
// GUI thread, in order. Changes that arrive faster than the window draws
// are merged, so a fast sweep queues one call at a time, not one per step.

#include "UI.h"

#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

class WxDisplay : public DisplayTarget {
public:
    WxDisplay(wxEvtHandler *gui, std::map<Label, wxStaticText *> labels, wxNotebook *noteBook, wxTextCtrl *editor);

    void setLabel(Label which, const char *text) override;
    void selectPage(int page) override;
    void setSelection(long from, long to) override;
    void setEditable(bool editable) override;

    /// The text the engine runs on, to turn its positions into the editor's.
    void setRunText(const std::string &text);
    /// Called on the GUI thread once the editor has been handed back.
    void onRunEnded(std::function<void()> fn) { runEnded = std::move(fn); }

    /// Puts on the controls what is waiting (GUI thread only).
    void flush();

    /// The editor position of an engine position (line breaks counted as two).
    static long editorPosition(const std::string &text, long enginePos, long *line, long *column);

private:
    void schedule();

    wxEvtHandler *gui;
    std::map<Label, wxStaticText *> labels;
    wxNotebook *noteBook;
    wxTextCtrl *editor;
    std::function<void()> runEnded;

    std::mutex mu;
    bool scheduled = false;
    std::map<Label, std::string> pendingLabels;
    int pendingPage = -1;
    bool selectionPending = false;
    long selFrom = 0, selTo = 0;
    int pendingEditable = -1;
    std::string runText;
};
