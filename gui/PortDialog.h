#pragma once
// The port dialog: the list of ports, and a button that asks each of them,
// one after another on a thread of its own, whether a generator answers.

#include <wx/choicdlg.h>

#include <atomic>
#include <string>
#include <thread>

class wxButton;
class wxListBox;
class wxStaticText;

class PortDialog : public wxSingleChoiceDialog {
public:
    /// `labels` as the list shows them, `ports` the port each stands for
    /// ("" for one that is typed, which is not asked).
    PortDialog(wxWindow *parent, const wxString &message, const wxString &caption, const wxArrayString &labels,
               const wxArrayString &ports, long style);
    /// Stops a search first: at most one port's query is waited for.
    ~PortDialog() override;

    /// Sends Identify to every port of the list, one after another: each
    /// that answers shows its model beside its name, the first is selected,
    /// a port that cannot be opened says why. The dialog stays usable.
    void startSearch();
    /// A search is going on.
    bool searching() const { return busy; }
    /// A search went through every port, and none answered.
    bool noneAnswered() const { return searched && answered == 0; }

private:
    void onAnswer(std::size_t line, const wxString &what);
    void onSearchDone();
    void stopSearch();

    wxArrayString labels, ports;
    wxListBox *list = nullptr;
    wxButton *findButton = nullptr;
    wxStaticText *state = nullptr;
    std::thread worker;
    std::atomic<bool> cancelled{false};
    bool busy = false;
    bool searched = false; ///< a search reached its end
    int answered = 0;
};
