/*
 * Sorts what is dropped on the window into program files, passed to the `open` callback, and text,
 * which goes into the editor at the drop point. Both targets open the first file of a drop and
 * ignore the rest.
 */
#include "FileDrop.h"

#include <wx/stc/stc.h>

bool ProgramFileDrop::OnDropFiles(wxCoord, wxCoord, const wxArrayString &files)
{
    if (files.IsEmpty())
        return false;
    open(files[0]); // one program at a time: the first
    return true;
}

EditorDrop::EditorDrop(wxStyledTextCtrl &editor, std::function<void(const wxString &)> open)
    : editor(editor), open(std::move(open)), data(new wxDataObjectComposite), files(new wxFileDataObject),
      text(new wxTextDataObject)
{
    // Marked as preferred: a source offering both file names and text is asked for the file names.
    data->Add(files, true);
    data->Add(text);
    SetDataObject(data); // owns all three
}

wxDragResult EditorDrop::OnDragOver(wxCoord x, wxCoord y, wxDragResult def)
{
    return editor.DoDragOver(x, y, def);
}

wxDragResult EditorDrop::OnData(wxCoord x, wxCoord y, wxDragResult def)
{
    // Fills `data` from the drag source, so it has to come before the received format or either
    // part is read.
    if (!GetData())
        return wxDragNone;
    if (data->GetReceivedFormat() == files->GetFormat()) {
        if (files->GetFilenames().IsEmpty())
            return wxDragNone;
        open(files->GetFilenames()[0]);
        // Reported as a copy whatever `def` asks for, since the file itself stays where it is.
        return wxDragCopy;
    }
    return editor.DoDropText(x, y, text->GetText()) ? def : wxDragNone;
}
