#pragma once
// The window's commands: their identifiers, and the menus, keys and
// toolbar that give them.

#include <wx/filehistory.h>
#include <wx/frame.h>

enum {
    /// Not 1: Windows sends 1 (IDOK) when Enter reaches a panel with no
    /// default button, and Enter must never quit.
    Menu_Quit = wxID_EXIT,
    Menu_Help = 2,
    Menu_New,
    Menu_Open,
    Menu_Run,
    Menu_Save,
    Menu_SaveAs,
    Menu_Stop,
    Menu_Hold,
    Menu_Skip,
    Menu_ExportPalm,
    Menu_Export,
    Menu_Pause,
    Menu_Properties,
    Menu_OpenExample,
    Menu_ExportPng,
    Menu_ExportSvg,
    Menu_Find,
    Menu_FindNext,
    Menu_FindPrevious,
    Menu_Replace,
    Menu_GoToLine,
    Menu_SaveRunLog,
    Menu_HelpKeyword,
    Menu_LinearAxis,
    Menu_RemoteControl,
};

/// Gives `frame` its menu bar, its keys and its toolbar. The Recent menu
/// lists `history`.
void buildMenusAndTools(wxFrame &frame, wxFileHistory &history);
