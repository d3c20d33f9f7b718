/*
 * Label, page and selection changes are recorded under `mu`, and at most one flush() is queued for
 * them on the window's event handler. flush() takes everything waiting in one locked step, then
 * updates the controls with the lock released. The thread that reports a change therefore never
 * touches a control itself.
 */
#include "WxDisplay.h"

WxDisplay::WxDisplay(wxEvtHandler *gui, std::map<Label, wxStaticText *> labels, wxNotebook *noteBook,
                     ProgramEditor *editor)
    : gui(gui), labels(std::move(labels)), noteBook(noteBook), editor(editor)
{
}

void WxDisplay::schedule()
{
    // Called with `mu` held: one call on its way is enough, it takes everything.
    if (scheduled)
        return;
    scheduled = true;
    gui->CallAfter([this] { flush(); });
}

void WxDisplay::setLabel(Label which, const char *text)
{
    std::lock_guard<std::mutex> lock(mu);
    // A later text for the same label replaces one not yet shown.
    pendingLabels[which] = text;
    schedule();
}

void WxDisplay::selectPage(int page)
{
    std::lock_guard<std::mutex> lock(mu);
    pendingPage = page;
    schedule();
}

void WxDisplay::setSelection(long from, long to)
{
    std::lock_guard<std::mutex> lock(mu);
    selectionPending = true;
    selFrom = from;
    selTo = to;
    schedule();
}

void WxDisplay::setEditable(bool)
{
}

void WxDisplay::setRunText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mu);
    runText = text;
}

void WxDisplay::flush()
{
    std::map<Label, std::string> texts;
    int page;
    bool sel;
    long from, to;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Cleared under the same lock that takes the values, so a change arriving after this block
        // queues a new flush().
        scheduled = false;
        texts.swap(pendingLabels);
        page = pendingPage;
        pendingPage = -1;
        sel = selectionPending;
        selectionPending = false;
        from = selFrom;
        to = selTo;
        if (sel)
            text = runText;
    }
    for (const auto &[which, value] : texts) {
        auto it = labels.find(which);
        if (it != labels.end() && it->second != nullptr)
            it->second->SetLabel(wxString::FromUTF8(value.c_str()));
    }
    // -1 means no page was asked for since the last flush().
    if (page >= 0 && noteBook != nullptr)
        noteBook->SetSelection(static_cast<size_t>(page));
    if (sel && editor != nullptr) {
        long l1, c1, l2, c2;
        editorPosition(text, from, &l1, &c1);
        editorPosition(text, to, &l2, &c2);
        editor->selectChars(l1, c1, l2, c2);
    }
}
