#pragma once
// Program files dropped on the window open as Open opens them; text
// dropped on the editor is still text, where it was dropped.

#include <wx/dnd.h>

#include <functional>

class wxStyledTextCtrl;

/// Takes the first file of a drop on a part of the window.
class ProgramFileDrop : public wxFileDropTarget {
public:
    explicit ProgramFileDrop(std::function<void(const wxString &)> open) : open(std::move(open)) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &files) override;

private:
    std::function<void(const wxString &)> open;
};

/// The editor's drops: a file opens, text goes in as the editor takes it.
class EditorDrop : public wxDropTarget {
public:
    EditorDrop(wxStyledTextCtrl &editor, std::function<void(const wxString &)> open);
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    wxStyledTextCtrl &editor;
    std::function<void(const wxString &)> open;
    wxDataObjectComposite *data;
    wxFileDataObject *files;
    wxTextDataObject *text;
};
