/*
 * Builds the frame's menu bar, extra accelerator keys and toolbar. Nothing here carries out a
 * command: each entry, key and button only sends an identifier, which the frame's event table maps
 * to a handler. A menu entry, a toolbar button and a key with the same identifier therefore reach
 * the same handler. In a label, the text after the tab is both shown as the key and registered as
 * the accelerator.
 */
#include "Menus.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <iterator>

#include "tape_fwd_step.xbm"
#include "tape_pause.xbm"
#include "tape_play.xbm"
#include "tape_stop.xbm"

namespace {

// The caller owns the returned menu until it is appended to a menu bar. `history` keeps a pointer
// to the Recent submenu, so paths added to it later appear there too.
wxMenu *fileMenu(wxFileHistory &history)
{
    auto *menu = new wxMenu;
    // The Ctrl keys that other programs have, in the column of keys; the Alt
    // keys that do the same work too (see buildMenusAndTools).
    menu->Append(Menu_New, "&New\tCtrl-N", "Create new file");
    menu->Append(Menu_Open, "&Open\tCtrl-O", "Open an existing file");
    menu->Append(Menu_OpenExample, "Open &Example...", "Open one of the example programs");
    auto *recent = new wxMenu;
    menu->AppendSubMenu(recent, "Recen&t", "Open a program opened or saved lately");
    // `UseMenu` only registers the submenu; `AddFilesToMenu` then lists the paths already held.
    // The other way round, those paths would find no menu to go to.
    history.UseMenu(recent);
    history.AddFilesToMenu();
    menu->Append(Menu_Save, "&Save\tCtrl-S", "Save current file");
    menu->Append(Menu_SaveAs, "Save &As...\tCtrl-Shift-S", "Save current file");
    auto *exportMenu = new wxMenu;
    exportMenu->Append(Menu_ExportPalm, "&Palm Format...", "Export file to Palm format");
    exportMenu->Append(Menu_ExportPng, "Preview as P&NG...", "Export the preview as a PNG picture");
    exportMenu->Append(Menu_ExportSvg, "Preview as &SVG...", "Export the preview as an SVG drawing");
    // `Menu_Export` identifies the submenu's own entry; the frame's handlers are bound to the
    // entries inside it.
    menu->Append(Menu_Export, "Export", exportMenu, wxEmptyString);
    menu->Append(Menu_SaveRunLog, "Save Run &Log...", "Save the steps of the last run as CSV");
    menu->AppendSeparator();
    menu->Append(Menu_Run, "&Run\tAlt-R", "Run current program");
    menu->Append(Menu_Stop, "Sto&p\tAlt-T", "Stop current program");
    menu->Append(Menu_Pause, "&Pause\tAlt-P", "Pause current program");
    // Alt-H is also the mnemonic of the Help menu. Where GTK would give it to that menu,
    // `MyFrame::OnCharHook` hands it to Hold while a run is on.
    menu->Append(Menu_Hold, "Hold\tAlt-H", "Hold current frequency");
    menu->Append(Menu_Skip, "Skip\tAlt-K", "Skip current frequency");
    menu->AppendSeparator();
    menu->Append(Menu_Properties, "Properties...", "Edit properties");
    menu->AppendCheckItem(Menu_RemoteControl, "Remote &Control",
                          "Let SCPI clients, such as a PyVISA script, drive the generator over a socket");
    menu->AppendSeparator();
    menu->Append(Menu_Quit, "E&xit\tCtrl-Q", "Exit Zelt");
    return menu;
}

wxMenu *editMenu()
{
    auto *menu = new wxMenu;
    // The six stock identifiers from here to Select All share `MyFrame::OnEdit`, which switches on
    // the identifier; another one added here needs a case there as well as a table entry.
    menu->Append(wxID_UNDO, "&Undo\tCtrl-Z", "Undo the last change");
    menu->Append(wxID_REDO, "&Redo\tCtrl-Shift-Z", "Redo the change undone last");
    menu->AppendSeparator();
    menu->Append(wxID_CUT, "Cu&t\tCtrl-X", "Cut the selection");
    menu->Append(wxID_COPY, "&Copy\tCtrl-C", "Copy the selection");
    menu->Append(wxID_PASTE, "&Paste\tCtrl-V", "Paste");
    menu->Append(wxID_SELECTALL, "Select &All\tCtrl-A", "Select the whole program");
    menu->AppendSeparator();
    menu->Append(Menu_Find, "&Find...\tCtrl-F", "Find a text in the program");
    // Next and Previous share a handler that searches forward just for `Menu_FindNext`, so the
    // identifier decides the direction.
    menu->Append(Menu_FindNext, "Find &Next\tF3", "Find the next place of the text");
    menu->Append(Menu_FindPrevious, "Find Pre&vious\tShift-F3", "Find the place of the text before this one");
    menu->Append(Menu_Replace, "R&eplace...\tCtrl-H", "Replace a text in the program");
    menu->AppendSeparator();
    menu->Append(Menu_GoToLine, "&Go to Line...\tCtrl-G", "Go to a line of the program");
    return menu;
}

void buildToolBar(wxFrame &frame)
{
    // The style shows labels instead of icons, so Hold can do without a bitmap.
    wxToolBar *toolBar =
        frame.CreateToolBar(wxTB_HORIZONTAL | wxTB_NOICONS | wxTB_TEXT | wxNO_BORDER, wxID_ANY, "toolBar");
    // Takes XBM data of exactly 16 by 16 pixels at one bit each: 2 bytes a row, 32 bytes in all.
    // Only a pointer is passed, so a smaller picture would be read past its end.
    auto picture = [](const unsigned char *bits) {
        return wxBitmap(reinterpret_cast<const char *>(bits), 16, 16, 1);
    };
    toolBar->AddTool(Menu_Run, "Run", picture(play_bits), wxNullBitmap, wxITEM_NORMAL, "Run program", "Run Program");
    toolBar->AddTool(Menu_Stop, "Stop", picture(stop_bits), wxNullBitmap, wxITEM_NORMAL, "Stop program",
                     "Stop Program");
    toolBar->AddTool(Menu_Pause, "Pause", picture(pause_bits), wxNullBitmap, wxITEM_NORMAL, "Pause program",
                     "Pause Program");
    toolBar->AddTool(Menu_Hold, "Hold", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, "Hold frequency",
                     "Hold on current frequency");
    toolBar->AddTool(Menu_Skip, "Skip", picture(fwdstep_bits), wxNullBitmap, wxITEM_NORMAL, "Skip frequency",
                     "Skip frequency");
    // Has to follow the last `AddTool`: it lays out the tools added so far.
    toolBar->Realize();
}

} // namespace

// Call it once `history` exists, and let `history` outlive its use of the Recent menu. The bars
// take height from the client area, which is why `MyFrame` works out its minimum size again
// afterwards.
void buildMenusAndTools(wxFrame &frame, wxFileHistory &history)
{
    auto *helpMenu = new wxMenu;
    helpMenu->Append(Menu_Help, "&Help...", "Show Help");
    helpMenu->Append(wxID_ABOUT, "&About...\tAlt-B", "Show about dialog");
    auto *viewMenu = new wxMenu;
    // The toolkit flips the check mark before it sends the event, so the handler reads the new
    // state from `IsChecked`. The entry starts unchecked, which means the logarithmic axis.
    viewMenu->AppendCheckItem(Menu_LinearAxis, "&Linear Frequency Axis",
                              "Draw the preview's frequencies on a linear axis instead of a logarithmic one");
    auto *menuBar = new wxMenuBar;
    // The titles claim Alt-F, Alt-E, Alt-V and Alt-H as mnemonics; a new Alt accelerator should
    // avoid these letters.
    menuBar->Append(fileMenu(history), "&File");
    menuBar->Append(editMenu(), "&Edit");
    menuBar->Append(viewMenu, "&View");
    menuBar->Append(helpMenu, "&Help");
    frame.SetMenuBar(menuBar);
    // The File menu's Alt keys of old, beside the Ctrl keys it shows, and
    // the keys every editor has.
    wxAcceleratorEntry keys[] = {
        {wxACCEL_ALT, 'N', Menu_New},  {wxACCEL_ALT, 'O', Menu_Open},       {wxACCEL_ALT, 'S', Menu_Save},
        {wxACCEL_ALT, 'A', Menu_SaveAs}, {wxACCEL_ALT, 'X', Menu_Quit},     {wxACCEL_CTRL, 'Y', wxID_REDO},
        {wxACCEL_NORMAL, WXK_F1, Menu_HelpKeyword},
    };
    // The table copies the entries, so the local array may go out of scope. F1 is bound here
    // alone: it sends `Menu_HelpKeyword`, for help on the word at the caret, while the Help entry
    // opens the book's contents.
    frame.SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
    buildToolBar(frame);
}
