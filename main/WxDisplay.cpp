/*
 * Collects display changes under `mu` and applies them on the GUI thread, where one queued flush()
 * takes whatever has gathered. Labels, page and selection keep only their latest value, while run
 * results queue up and are handed on last. setRunText() queues nothing itself; its text is what
 * the selection's engine positions are measured against, so it has to be set before that selection
 * is flushed.
 */
#include "WxDisplay.h"

WxDisplay::WxDisplay(wxEvtHandler *gui, std::map<Label, wxStaticText *> labels, wxNotebook *noteBook,
                     wxTextCtrl *editor)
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

void WxDisplay::runFinished(const RunResult &result)
{
    std::lock_guard<std::mutex> lock(mu);
    pendingResults.push_back(result);
    schedule();
}

void WxDisplay::setRunText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mu);
    runText = text;
}

long WxDisplay::editorPosition(const std::string &text, long enginePos, long *line, long *column)
{
    // The engine counts bytes, and two positions for each line break.
    long l = 0;
    std::size_t start = 0;
    long lineStart = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const long nextStart = lineStart + static_cast<long>((nl == std::string::npos ? text.size() : nl) - start) + 2;
        if (nl == std::string::npos || enginePos < nextStart)
            break;
        start = nl + 1;
        lineStart = nextStart;
        ++l;
    }
    const std::size_t end = text.find('\n', start);
    const std::size_t lineLen = (end == std::string::npos ? text.size() : end) - start;
    // Position 3 in that text lies inside the break and is clamped to column 2; a negative
    // position counts as the start of the text.
    std::size_t bytes = static_cast<std::size_t>(std::max(0L, enginePos - lineStart));
    if (bytes > lineLen)
        bytes = lineLen;
    *line = l;
    // Characters, not bytes: count the UTF-8 lead bytes.
    long chars = 0;
    for (std::size_t i = start; i < start + bytes; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++chars;
    *column = chars;
    return chars;
}

void WxDisplay::flush()
{
    std::map<Label, std::string> texts;
    std::vector<RunResult> results;
    int page;
    bool sel;
    long from, to;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mu);
        scheduled = false;
        texts.swap(pendingLabels);
        page = pendingPage;
        pendingPage = -1;
        sel = selectionPending;
        selectionPending = false;
        from = selFrom;
        to = selTo;
        results.swap(pendingResults);
        if (sel)
            text = runText;
    }
    for (const auto &[which, value] : texts) {
        auto it = labels.find(which);
        if (it != labels.end() && it->second != nullptr)
            it->second->SetLabel(wxString::FromUTF8(value.c_str()));
    }
    if (page >= 0 && noteBook != nullptr)
        noteBook->SetSelection(static_cast<size_t>(page));
    if (sel && editor != nullptr) {
        long l1, c1, l2, c2;
        editorPosition(text, from, &l1, &c1);
        editorPosition(text, to, &l2, &c2);
        const long p1 = editor->XYToPosition(c1, l1), p2 = editor->XYToPosition(c2, l2);
        // XYToPosition() gives -1 for a place the control does not have; the selection then stays
        // as it was.
        if (p1 >= 0 && p2 >= 0)
            editor->SetSelection(p1, p2);
    }
    // Handed on last, so that the changes taken together with a result are already on the
    // controls.
    for (const RunResult &r : results)
        if (runEnded)
            runEnded(r);
}
