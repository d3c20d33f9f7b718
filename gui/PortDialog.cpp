/*
 * Adds to a single-choice list a search that asks the listed ports in turn and writes each reply
 * beside its line. The window's thread starts the search and copies the port names; the worker
 * opens each port through a DevIO of its own and posts results back with CallAfter, so controls
 * and counters are touched only on the window's thread. The one member both threads read and write
 * is the atomic cancel flag. The destructor joins the worker, which uses the dialog until it ends.
 */
#include "PortDialog.h"

#include "emulator/BuiltInGenerator.h"
#include "link/DevIO.h"
#include "platform/SerialPort.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

PortDialog::PortDialog(wxWindow *parent, const wxString &message, const wxString &caption,
                       const wxArrayString &lineLabels, const wxArrayString &linePorts, long style)
    : wxSingleChoiceDialog(parent, message, caption, lineLabels, static_cast<void **>(nullptr), style),
      labels(lineLabels), ports(linePorts)
{
    // If no child is a wxListBox, `list` stays null and startSearch returns at once.
    for (wxWindow *child : GetChildren())
        if (auto *l = dynamic_cast<wxListBox *>(child))
            list = l;
    findButton = new wxButton(this, wxID_ANY, "&Find the generator");
    state = new wxStaticText(this, wxID_ANY, wxString());
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(findButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    row->Add(state, 1, wxALIGN_CENTER_VERTICAL);
    // Below the list, above the OK and Cancel buttons.
    wxSizer *top = GetSizer();
    if (top != nullptr) {
        const size_t n = top->GetItemCount();
        top->Insert(n > 0 ? n - 1 : 0, row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
        top->SetSizeHints(this);
    }
    findButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { startSearch(); });
    // The keys go in the screen's order: the list, Find the generator, then the buttons.
    if (list != nullptr)
        findButton->MoveAfterInTabOrder(list);
    state->MoveAfterInTabOrder(findButton);
}

PortDialog::~PortDialog()
{
    stopSearch();
}

void PortDialog::stopSearch()
{
    // Set before the join: the worker tests it between ports, so the join waits for the query
    // under way, not for the rest of the list.
    cancelled = true;
    if (worker.joinable())
        worker.join();
}

void PortDialog::startSearch()
{
    if (busy || list == nullptr)
        return;
    // Assigning over a joinable std::thread would terminate the program. This also sets
    // `cancelled`, so the flag is cleared only afterwards.
    stopSearch();
    cancelled = false;
    busy = true;
    searched = false;
    answered = 0;
    findButton->Disable();
    state->SetLabel("Searching...");
    // Takes off the replies an earlier search appended.
    for (size_t i = 0; i < labels.GetCount(); ++i)
        list->SetString(static_cast<unsigned int>(i), labels[i]);
    std::vector<std::string> names;
    for (const wxString &p : ports)
        names.push_back(p.utf8_string());
    // Skipped ports keep their place in `names`, so `i` is also the line in the list.
    worker = std::thread([this, names] {
        for (std::size_t i = 0; i < names.size() && !cancelled; ++i) {
            // A typed port is not known yet; the built-in one always answers.
            if (names[i].empty() || names[i] == BuiltInGenerator::portName)
                continue;
            DevIO link;
            link.setPort(names[i].c_str());
            wxString what;
            if (link.readID())
                what = wxString::Format("%s (model %d)", link.devName, link.device);
            else if (link.error != 0)
                what = "skipped: " + wxString::FromUTF8(platform::serial::errorText(link.error));
            else
                what = "no answer";
            link.close();
            CallAfter([this, i, what] { onAnswer(i, what); });
        }
        // Queued after every answer, so `answered` is final when onSearchDone runs.
        CallAfter([this] { onSearchDone(); });
    });
}

void PortDialog::onAnswer(std::size_t line, const wxString &what)
{
    list->SetString(static_cast<unsigned int>(line), labels[line] + ": " + what);
    if (what.StartsWith("no answer") || what.StartsWith("skipped"))
        return;
    // The first generator that answers is the one chosen, unless the user chooses.
    if (answered++ == 0)
        SetSelection(static_cast<int>(line)); // the dialog's own, which OK gives back
}

void PortDialog::onSearchDone()
{
    if (worker.joinable())
        worker.join();
    busy = false;
    searched = !cancelled;
    findButton->Enable();
    state->SetLabel(answered == 0 ? wxString("No generator answered.")
                                  : wxString::Format("%d answered.", answered));
}
