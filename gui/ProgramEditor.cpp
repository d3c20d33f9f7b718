#include "ProgramEditor.h"

#include "Printable.h"
#include "engine/Highlight.h"
#include "engine/Language.h"
#include "engine/ProgramText.h"

#include <wx/convauto.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstring>

namespace {

// Quiet colours, and bold and italic so that a program reads as well in
// black and white.
void defineStyles(wxStyledTextCtrl &e)
{
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    e.StyleSetFont(wxSTC_STYLE_DEFAULT, font);
    e.StyleClearAll();
    e.StyleSetForeground(static_cast<int>(Token::keyword), wxColour(0x20, 0x30, 0x80));
    e.StyleSetBold(static_cast<int>(Token::keyword), true);
    e.StyleSetForeground(static_cast<int>(Token::number), wxColour(0x00, 0x50, 0x50));
    e.StyleSetForeground(static_cast<int>(Token::comment), wxColour(0x70, 0x70, 0x70));
    e.StyleSetItalic(static_cast<int>(Token::comment), true);
    e.StyleSetForeground(static_cast<int>(Token::label), wxColour(0x70, 0x20, 0x60));
    e.StyleSetUnderline(static_cast<int>(Token::label), true);
    e.StyleSetForeground(static_cast<int>(Token::text), wxColour(0x30, 0x50, 0x20));
}

} // namespace

ProgramEditor::ProgramEditor(wxWindow *parent)
    : wxStyledTextCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "programEditor")
{
    defineStyles(*this);
    SetLexer(wxSTC_LEX_CONTAINER);
    SetEOLMode(wxSTC_EOL_LF);
    SetWrapMode(wxSTC_WRAP_NONE);
    // As wide as the longest line shown (see fitScrollWidth), so that short
    // lines need no scroll bar.
    SetScrollWidth(1);
    SetMarginType(0, wxSTC_MARGIN_NUMBER);
    SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    SetMarginWidth(1, 14);
    SetMarginMask(1, (1 << errorMarker) | (1 << typingMarker));
    MarkerDefine(errorMarker, wxSTC_MARK_ARROW, wxColour(0x90, 0, 0), wxColour(0xd0, 0x30, 0x30));
    // An error found while typing: a lighter arrow, and a wavy underline.
    MarkerDefine(typingMarker, wxSTC_MARK_ARROW, wxColour(0xb0, 0x50, 0x50), wxColour(0xf0, 0xa0, 0xa0));
    IndicatorSetStyle(typingIndicator, wxSTC_INDIC_SQUIGGLE);
    IndicatorSetForeground(typingIndicator, wxColour(0xd0, 0x20, 0x20));
    IndicatorSetStyle(warningIndicator, wxSTC_INDIC_SQUIGGLE);
    IndicatorSetForeground(warningIndicator, wxColour(0xe0, 0x90, 0x10));
    SetMouseDwellTime(400);
    // Completion: keywords have letters and "_"; choosing one adds nothing else.
    AutoCompSetIgnoreCase(true);
    AutoCompSetAutoHide(true);
    Bind(wxEVT_STC_CHARADDED, &ProgramEditor::onCharAdded, this);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &e) {
        if (e.GetKeyCode() == WXK_SPACE && e.GetModifiers() == wxMOD_CONTROL)
            complete();
        else
            e.Skip();
    });
    Bind(wxEVT_STC_DWELLSTART, &ProgramEditor::onDwellStart, this);
    Bind(wxEVT_STC_DWELLEND, [this](wxStyledTextEvent &) {
        if (CallTipActive())
            CallTipCancel();
    });
    // Redo also as most editors have it.
    CmdKeyAssign('Z', wxSTC_KEYMOD_CTRL | wxSTC_KEYMOD_SHIFT, wxSTC_CMD_REDO);
    fitLineNumbers();
    Bind(wxEVT_STC_STYLENEEDED, &ProgramEditor::onStyleNeeded, this);
    Bind(wxEVT_STC_MODIFIED, &ProgramEditor::onModified, this);
    Bind(wxEVT_STC_UPDATEUI, &ProgramEditor::onUpdateUi, this);
}

wxString ProgramEditor::decode(const std::string &bytes)
{
    const std::size_t bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (validUtf8(bytes))
        return wxString::FromUTF8(bytes.data() + bom, bytes.size() - bom);
    return wxString(bytes.data(), wxConvAuto(), bytes.size());
}

void ProgramEditor::load(const wxString &text)
{
    loadBytes(std::string(text.utf8_str()));
}

void ProgramEditor::loadBytes(const std::string &bytes)
{
    const bool readOnly = GetReadOnly();
    SetReadOnly(false);
    // A file is no edit: nothing of it goes into the undo history, and no
    // change event carries a copy of it.
    SetUndoCollection(false);
    const int events = GetModEventMask();
    SetModEventMask(0);
    const bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (validUtf8(bytes))
        SetTextRaw(bytes.c_str() + (bom ? 3 : 0));
    else
        SetText(decode(bytes));
    // New lines end as the file's first line does: a Windows file edited
    // stays CRLF throughout, not mixed.
    const std::size_t lf = bytes.find('\n');
    SetEOLMode(lf != std::string::npos && lf > 0 && bytes[lf - 1] == '\r' ? wxSTC_EOL_CRLF : wxSTC_EOL_LF);
    SetModEventMask(events);
    SetUndoCollection(true);
    SetReadOnly(readOnly);
    fitLineNumbers();
    clearErrorMarker();
    EmptyUndoBuffer();
    SetSavePoint();
    GotoPos(0);
}

std::string ProgramEditor::utf8Text() const
{
    const wxCharBuffer raw = const_cast<ProgramEditor *>(this)->GetTextRaw();
    return std::string(raw.data(), raw.length());
}

void ProgramEditor::markError(unsigned int line)
{
    clearErrorMarker();
    if (line >= 1)
        MarkerAdd(static_cast<int>(line) - 1, errorMarker);
}

void ProgramEditor::clearErrorMarker()
{
    MarkerDeleteAll(errorMarker);
}

unsigned int ProgramEditor::errorMarkerLine() const
{
    const int line = const_cast<ProgramEditor *>(this)->MarkerNext(0, 1 << errorMarker);
    return line < 0 ? 0 : static_cast<unsigned int>(line) + 1;
}

void ProgramEditor::markTypingError(unsigned int line, const wxString &message)
{
    MarkerDeleteAll(typingMarker);
    SetIndicatorCurrent(typingIndicator);
    IndicatorClearRange(0, GetLength());
    typingMessage.clear();
    if (line < 1 || static_cast<int>(line) > GetLineCount())
        return;
    const int l = static_cast<int>(line) - 1;
    MarkerAdd(l, typingMarker);
    const int from = PositionFromLine(l);
    // An empty line still shows a mark: its line end is underlined.
    const int length = std::max(1, GetLineEndPosition(l) - from);
    IndicatorFillRange(from, length);
    // The engine's own words, and what is wrong in a reader's words beside them.
    const std::string hint = statementHint(GetLine(l).utf8_string());
    typingMessage = hint.empty() ? message : message + "\n" + wxString::FromUTF8(hint);
}

unsigned int ProgramEditor::typingErrorLine() const
{
    const int line = const_cast<ProgramEditor *>(this)->MarkerNext(0, 1 << typingMarker);
    return line < 0 ? 0 : static_cast<unsigned int>(line) + 1;
}

void ProgramEditor::onDwellStart(wxStyledTextEvent &event)
{
    const int pos = event.GetPosition();
    if (pos < 0)
        return;
    const int line = LineFromPosition(pos);
    if (!typingMessage.IsEmpty() && (MarkerGet(line) & (1 << typingMarker)) != 0) {
        CallTipShow(pos, typingMessage);
        return;
    }
    for (const auto &w : typingWarnings)
        if (static_cast<int>(w.first) == line + 1) {
            CallTipShow(pos, w.second);
            return;
        }
}

void ProgramEditor::markTypingWarnings(const std::vector<std::pair<unsigned int, wxString>> &warnings)
{
    SetIndicatorCurrent(warningIndicator);
    IndicatorClearRange(0, GetLength());
    typingWarnings.clear();
    for (const auto &w : warnings) {
        if (w.first < 1 || static_cast<int>(w.first) > GetLineCount())
            continue;
        const int l = static_cast<int>(w.first) - 1;
        const int from = PositionFromLine(l);
        IndicatorFillRange(from, std::max(1, GetLineEndPosition(l) - from));
        typingWarnings.push_back(w);
    }
}

std::vector<unsigned int> ProgramEditor::typingWarningLines() const
{
    std::vector<unsigned int> lines;
    for (const auto &w : typingWarnings)
        lines.push_back(w.first);
    return lines;
}

namespace {

bool wordChar(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

std::string ProgramEditor::keywordAtCaret()
{
    const int pos = GetCurrentPos();
    int from = pos, to = pos;
    while (from > 0 && wordChar(GetCharAt(from - 1)))
        --from;
    while (to < GetLength() && wordChar(GetCharAt(to)))
        ++to;
    const std::string word = lower(GetTextRange(from, to).utf8_string());
    return isLanguageKeyword(word) ? word : std::string();
}

void ProgramEditor::onCharAdded(wxStyledTextEvent &event)
{
    event.Skip();
    const int key = event.GetKey();
    if (key == '\n' || key == '#') {
        if (CallTipActive())
            CallTipCancel();
        return;
    }
    if (key != ' ' && key != '\t')
        return;
    // After a keyword and a space, the form of its statement.
    const int end = GetCurrentPos() - 1;
    int from = end;
    while (from > 0 && wordChar(GetCharAt(from - 1)))
        --from;
    const std::string form = statementForm(lower(GetTextRange(from, end).utf8_string()));
    if (!form.empty()) {
        CallTipShow(from, wxString::FromUTF8(form));
        return;
    }
    // An operand: the tip of the line's statement stays until its last one is in.
    const int lineStart = PositionFromLine(LineFromPosition(end));
    const std::string line = GetTextRange(lineStart, end).utf8_string();
    const std::vector<programText::Word> words = programText::words(line.substr(0, programText::codeLength(line)));
    const std::string keyword =
        words.empty() ? std::string() : lower(line.substr(words[0].begin, words[0].end - words[0].begin));
    const bool operandsLeft = isLanguageKeyword(keyword) && words.size() - 1 < operandCount(keyword);
    if (!operandsLeft && CallTipActive())
        CallTipCancel();
}

void ProgramEditor::complete()
{
    const int pos = GetCurrentPos();
    int from = pos;
    while (from > 0 && wordChar(GetCharAt(from - 1)))
        --from;
    // The word before this one decides: after "goto", the labels.
    int before = from;
    while (before > 0 && (GetCharAt(before - 1) == ' ' || GetCharAt(before - 1) == '\t' || GetCharAt(before - 1) == ','))
        --before;
    int prevFrom = before;
    while (prevFrom > 0 && wordChar(GetCharAt(prevFrom - 1)))
        --prevFrom;
    const bool afterGoto = before < from && lower(GetTextRange(prevFrom, before).utf8_string()) == "goto";
    std::vector<std::string> words;
    if (afterGoto) {
        // Every "label NAME" of the program, as the language reads it.
        const std::string text = lower(utf8Text());
        std::size_t at = 0;
        while ((at = text.find("label", at)) != std::string::npos) {
            const bool startsWord = at == 0 || !wordChar(text[at - 1]);
            at += 5;
            if (!startsWord || at >= text.size() || (text[at] != ' ' && text[at] != '\t' && text[at] != ','))
                continue;
            std::size_t n = at;
            while (n < text.size() && (text[n] == ' ' || text[n] == '\t' || text[n] == ','))
                ++n;
            std::size_t e = n;
            while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != ',' && text[e] != '\n' &&
                   text[e] != '\r' && text[e] != '#')
                ++e;
            if (e > n)
                words.push_back(text.substr(n, e - n));
        }
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
    } else {
        words = languageKeywords();
    }
    if (words.empty())
        return;
    wxString list;
    for (const std::string &w : words)
        list += (list.IsEmpty() ? "" : " ") + wxString::FromUTF8(w);
    AutoCompShow(pos - from, list);
}

void ProgramEditor::selectLine(unsigned int line)
{
    if (line < 1 || static_cast<int>(line) > GetLineCount())
        return;
    const int l = static_cast<int>(line) - 1;
    EnsureVisible(l);
    SetSelection(PositionFromLine(l), GetLineEndPosition(l));
    ScrollToLine(std::max(0, l - LinesOnScreen() / 2));
}

void ProgramEditor::selectChars(long line, long column, long toLine, long toColumn)
{
    // Positions count bytes: move along the characters of the line.
    const int from = PositionRelative(PositionFromLine(static_cast<int>(line)), static_cast<int>(column));
    const int to = PositionRelative(PositionFromLine(static_cast<int>(toLine)), static_cast<int>(toColumn));
    SetSelection(from, to);
    // The statement that plays is in view, its start first, wherever the
    // user had scrolled; a view that shows it already stays.
    EnsureVisible(static_cast<int>(line));
    ScrollRange(to, from);
}

void ProgramEditor::onStyleNeeded(wxStyledTextEvent &event)
{
    // Only what comes into view is styled: a program of a million lines,
    // or a line of a megabyte, costs what the screen shows. Each line is
    // styled on its own, so the lines above the view can wait (Ctrl-End
    // would otherwise style every line down to the end).
    const int first = std::max(LineFromPosition(GetEndStyled()), DocLineFromVisible(GetFirstVisibleLine()));
    const int last = LineFromPosition(event.GetPosition());
    for (int line = first; line <= last; ++line)
        styleLine(line);
}

void ProgramEditor::styleLine(int line)
{
    const int start = PositionFromLine(line);
    const int end = GetLineEndPosition(line);
    const wxCharBuffer raw = GetTextRangeRaw(start, end);
    const std::vector<Token> kinds = highlightLine(std::string(raw.data(), raw.length()));
    StartStyling(start);
    std::size_t i = 0;
    while (i < kinds.size()) {
        std::size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i])
            ++j;
        SetStyling(static_cast<int>(j - i), static_cast<int>(kinds[i]));
        i = j;
    }
    const int lineEnd = line + 1 < GetLineCount() ? PositionFromLine(line + 1) : GetLength();
    if (lineEnd > end)
        SetStyling(lineEnd - end, 0);
}

void ProgramEditor::fitScrollWidth()
{
    // Grows only, as a reader scrolls past a long line; the editor's own
    // tracking of it would end the mouse's tips at each paint.
    const int first = DocLineFromVisible(GetFirstVisibleLine());
    const int last = std::min(GetLineCount(), first + LinesOnScreen() + 1);
    int textLeft = 0;
    for (int m = 0; m < 5; ++m)
        textLeft += GetMarginWidth(m);
    int widest = GetScrollWidth();
    for (int line = first; line < last; ++line)
        widest = std::max(widest, PointFromPosition(GetLineEndPosition(line)).x + GetXOffset() - textLeft +
                                      TextWidth(wxSTC_STYLE_DEFAULT, "  "));
    if (widest != GetScrollWidth())
        SetScrollWidth(widest);
}

void ProgramEditor::onUpdateUi(wxStyledTextEvent &event)
{
    event.Skip();
    if ((event.GetUpdated() & (wxSTC_UPDATE_CONTENT | wxSTC_UPDATE_V_SCROLL)) != 0)
        fitScrollWidth();
    if ((event.GetUpdated() & wxSTC_UPDATE_V_SCROLL) == 0)
        return;
    const int top = PositionFromLine(DocLineFromVisible(GetFirstVisibleLine()));
    if (top < GetEndStyled()) {
        // The lines skipped above are styled as they come into view.
        StartStyling(top);
        Refresh(false);
    }
}

void ProgramEditor::removeNuls(int from, int to)
{
    to = std::min(to, GetLength());
    if (from >= to)
        return;
    const wxCharBuffer raw = GetTextRangeRaw(from, to);
    const std::string bytes(raw.data(), raw.length());
    if (bytes.find('\0') == std::string::npos)
        return;
    // A space, not nothing: a NUL between two numbers must not merge them
    // into one. From the end, so that the positions before stay where they
    // are; one undo step.
    BeginUndoAction();
    for (std::size_t at = bytes.size(); at-- > 0;) {
        if (bytes[at] == '\0') {
            SetTargetRange(from + static_cast<int>(at), from + static_cast<int>(at) + 1);
            ReplaceTarget(" ");
        }
    }
    EndUndoAction();
    if (onNotice)
        onNotice(nulRemovedText);
}

void ProgramEditor::onModified(wxStyledTextEvent &event)
{
    event.Skip();
    const int type = event.GetModificationType();
    if ((type & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT)) == 0)
        return;
    // A NUL byte would end the program where it stands when it runs, and
    // a file holding one is refused: text with NUL never stays.
    if ((type & wxSTC_MOD_INSERTTEXT) != 0 && (type & (wxSTC_PERFORMED_UNDO | wxSTC_PERFORMED_REDO)) == 0) {
        const int from = event.GetPosition();
        const int to = from + event.GetLength();
        const wxCharBuffer raw = GetTextRangeRaw(from, to);
        if (std::memchr(raw.data(), '\0', raw.length()) != nullptr)
            CallAfter([this, from, to] { removeNuls(from, to); });
    }
    if (event.GetLinesAdded() != 0)
        fitLineNumbers();
    // An edit on the error's line takes its marker away.
    if ((MarkerGet(LineFromPosition(event.GetPosition())) & (1 << errorMarker)) != 0)
        clearErrorMarker();
}

void ProgramEditor::fitLineNumbers()
{
    const wxString widest = wxString('9', wxString::Format("%d", GetLineCount()).length() + 1);
    SetMarginWidth(0, TextWidth(wxSTC_STYLE_LINENUMBER, widest));
}
