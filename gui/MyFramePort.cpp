// The main window's port: the first start's prompt, Properties, the
// generator found on the port chosen, and Remote Control, which serves it.

#include "MyFrame.h"

#include "emulator/BuiltInGenerator.h"
#include "platform/SerialPort.h"
#include "PortDialog.h"
#include "run/PortChoices.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>

namespace {

const char portMessage[] = "Please select the serial port where the frequency generator is connected.";
const char portCaption[] = "Select Serial Port";

} // namespace

void MyFrame::noteModel()
{
    const GeneratorModel found = dIO.model();
    if (!found.found)
        return;
    const bool changed = found.X != lastModel.X || found.x != lastModel.x || found.version != lastModel.version ||
                         found.device != lastModel.device;
    lastModel = found;
    if (changed)
        refreshPreview();
}

void MyFrame::OnProperties(wxCommandEvent &)
{
    if (running) {
        SetStatusText("A program is playing: the port can be changed once it has ended", 0);
        return;
    }
    if (remoteHasGenerator())
        return;
    runs->stopReplugWatch();
    dIO.close(); // so that Find the generator can ask this port too
    const wxString chosen = selectPortPrompt(true);
    if (!chosen.IsEmpty())
        choosePort(chosen);
}

void MyFrame::choosePort(const wxString &name)
{
    const std::string previous = dIO.portName();
    const wxString previousConnection = GetStatusBar() != nullptr ? GetStatusBar()->GetStatusText(2) : wxString();
    dIO.setPort(name.utf8_string().c_str());
    dIO.readID();
    if (dIO.error == 0)
        runs->showConnection(connectionText(dIO));
    if (dIO.error != 0) {
        wxString text = wxString::Format("Error opening %s    \n\n%s   ", name,
                                         wxString::FromUTF8(platform::serial::errorText(dIO.error)));
        // The cause that can be seen, and what mends it; else the usual advice.
        const wxString why = portOpenFailure(name, dIO.error);
        if (why.Find('\n') != wxNOT_FOUND)
            text += "\n\n" + why.AfterFirst('\n').AfterFirst('\n');
        // The port that failed is not taken: the next run talks to the one
        // before, and the status bar still names it.
        dIO.setPort(previous.c_str());
        runs->showConnection(previousConnection);
        wxMessageBox(text, "Communication error", wxOK | wxICON_INFORMATION, this);
        return;
    }
    noteModel();
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    cfg.Write("port", name);
    if (remote && !startRemoteControl())
        GetMenuBar()->Check(Menu_RemoteControl, false);
}

bool MyFrame::remoteHasGenerator()
{
    if (!remote || !remote->runOn())
        return false;
    SetStatusText("A remote client is running a program: Stop ends it", 0);
    return true;
}

bool MyFrame::startRemoteControl()
{
    remote.reset(); // a client's run on the port before stops, with the generator at rest
    wxString where = RemoteControl::defaultWhere, allow;
    {
        const std::unique_ptr<wxFileConfig> settings = openSettings();
        settings->Read(RemoteControl::whereKey, &where);
        settings->Read(RemoteControl::allowKey, &allow);
    }
    // The client's runs open the port themselves; a run of the window's
    // keeps its link until it ends.
    if (!running)
        dIO.close();
    remote = std::make_unique<RemoteControl>(*this, remoteField, running, runs->outputDisplay());
    const wxString why = remote->start(getPort(), where, allow);
    if (why.IsEmpty())
        return true;
    remote.reset();
    wxMessageBox(why, "Remote Control", wxOK | wxICON_ERROR, this);
    return false;
}

void MyFrame::OnRemoteControl(wxCommandEvent &event)
{
    if (!event.IsChecked()) {
        remote.reset();
        SetStatusText("Remote Control is off", 0);
        return;
    }
    if (startRemoteControl())
        SetStatusText("Remote Control is on", 0);
    else
        GetMenuBar()->Check(Menu_RemoteControl, false);
}

wxArrayString MyFrame::portChoices(int *selection, wxArrayString *paths, bool withOther) const
{
    const PortChoices c = ::portChoices(dIO.portName(), folders.runtime, withOther);
    wxArrayString labels, ports;
    for (const PortChoice &l : c.lines) {
        labels.Add(wxString::FromUTF8(l.label.c_str()));
        ports.Add(wxString::FromUTF8(l.port.c_str()));
    }
    *selection = c.selection;
    if (paths != nullptr)
        *paths = ports;
    return labels;
}

wxString MyFrame::selectPortPrompt(bool withCancel)
{
    int selection = 0;
    wxArrayString paths;
    // The first start's prompt keeps its lines; Properties may also take a typed path.
    const wxArrayString choices = portChoices(&selection, &paths, withCancel);
    // In wx 3.2 the flags are the whole style: the caption and its box come
    // with the default one.
    const long buttons = withCancel ? wxOK | wxCANCEL | wxCENTRE : wxOK | wxCENTRE;
    PortDialog dlg(this, portMessage, portCaption, choices, paths, wxDEFAULT_DIALOG_STYLE | buttons);
    dlg.SetSelection(selection);
    // The first start asks every port at once, and the first that answers
    // (a real adapter before an emulator) is the one selected.
    if (!withCancel)
        dlg.startSearch();
    if (dlg.ShowModal() != wxID_OK)
        return wxString();
    const int chosen = dlg.GetSelection();
    if (chosen < 0 || chosen >= static_cast<int>(paths.GetCount()))
        return wxString();
    if (!withCancel && paths[chosen] == BuiltInGenerator::portName && dlg.noneAnswered())
        SetStatusText("No generator answered: programs play on the built-in emulator", 0);
    if (!paths[chosen].IsEmpty())
        return paths[chosen];
    const wxString example = platform::serial::typedNameExample();
    // Start from the port typed before, or from the folder of the example.
    const wxString start = example.StartsWith("/") ? example.BeforeLast('/') + "/" : wxString();
    wxTextEntryDialog typed(this, "The path of the serial port, such as " + example + ":", portCaption,
                            platform::serial::isTypedName(dIO.portName()) ? getPort() : start);
    // The caret after what is offered, none of it selected: the user types
    // on after "/dev/", not over it.
    typed.Bind(wxEVT_INIT_DIALOG, [&typed](wxInitDialogEvent &event) {
        event.Skip();
        typed.CallAfter([&typed] {
            for (wxWindow *w : typed.GetChildren())
                if (auto *field = dynamic_cast<wxTextCtrl *>(w)) {
                    field->SelectNone();
                    field->SetInsertionPointEnd();
                }
        });
    });
    return typed.ShowModal() == wxID_OK ? typed.GetValue().Trim().Trim(false) : wxString();
}
