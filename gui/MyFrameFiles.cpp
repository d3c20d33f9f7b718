// The main window's files: where it finds itself, its data and settings,
// its geometry, its exports and Save Run Log, and the preview of the
// editor's text.

#include "MyFrame.h"

#include "files/Settings.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "Printable.h"
#include "run/Timeline.h"

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/msgdlg.h>
#include <wx/sstream.h>
#include <wx/utils.h>

#include "zelt.xpm"

#ifndef ZELT_DATAROOT
#define ZELT_DATAROOT "/usr/local/share"
#endif

wxString MyFrame::stFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName)
{
    wxString value;
    if (!appVariableName.IsEmpty() && wxGetEnv(appVariableName, &value) && !value.IsEmpty())
        return value;
    if (wxIsAbsolutePath(argv0))
        return wxPathOnly(argv0);
    // A relative argv[0] says little; the system knows the executable.
    const std::string exe = platform::executableDir();
    if (exe != ".")
        return wxString::FromUTF8(exe);
    wxString dir = cwd;
    if (!dir.EndsWith(wxFileName::GetPathSeparator()))
        dir += wxFileName::GetPathSeparator();
    if (wxFileExists(dir + argv0))
        return wxPathOnly(dir + argv0);
    wxPathList paths;
    paths.AddEnvList("PATH");
    const wxString found = paths.FindAbsoluteValidPath(argv0);
    return found.IsEmpty() ? wxString() : wxPathOnly(found);
}

wxString MyFrame::settingsPath() const
{
    return wxString::FromUTF8(settingsFile(appPath.utf8_string(), folders.settings, true).c_str());
}

wxString MyFrame::dataPath(const wxString &relative) const
{
    // Beside the program first, so that a copy installed under any prefix,
    // and the build tree, find their own files before those of another copy.
    for (const wxString &root : {appPath + "/../share", wxString(ZELT_DATAROOT)}) {
        wxFileName name(root + "/" + relative);
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (name.Exists())
            return name.GetFullPath();
    }
    return wxString();
}

wxArrayString MyFrame::exampleFolders() const
{
    // Beside the program (a portable copy, unpacked from its zip) before
    // the installed ones.
    wxArrayString folders;
    for (const wxString &root : {appPath + "/examples", appPath + "/../share/zelt/examples",
                                 wxString(ZELT_DATAROOT) + "/zelt/examples"}) {
        wxFileName name(root, wxEmptyString);
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (folders.Index(name.GetPath()) == wxNOT_FOUND)
            folders.Add(name.GetPath());
    }
    return folders;
}

wxString MyFrame::firstExampleFolder() const
{
    for (const wxString &folder : exampleFolders())
        if (wxDirExists(folder))
            return folder;
    return wxString();
}

void MyFrame::setWindowIcons()
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
#ifdef __WXMSW__
    // The program's own icon resource, "A", in every size it holds.
    for (int size : {16, 24, 32, 48, 256})
        icons.AddIcon(wxIcon("A", wxBITMAP_TYPE_ICO_RESOURCE, size, size));
#endif
    for (const char *size : {"32x32", "48x48", "256x256"}) {
        const wxString png = dataPath(wxString("icons/hicolor/") + size + "/apps/zelt.png");
        if (!png.IsEmpty())
            icons.AddIcon(png, wxBITMAP_TYPE_PNG);
    }
    if (icons.IsEmpty())
        icons.AddIcon(wxIcon(zelt_xpm));
    SetIcons(icons);
}

std::unique_ptr<wxFileConfig> MyFrame::openSettings()
{
    const wxString path = settingsPath();
    std::string text, why;
    if (readSettingsText(path.utf8_string(), text, why)) {
        auto cfg = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString,
                                                  wxCONFIG_USE_LOCAL_FILE);
        // Values read back as they were written, a "$" in a path included,
        // and as zelt-run reads them.
        cfg->SetExpandEnvVars(false);
        return cfg;
    }
    // Neither read nor written: a FIFO there would hold the window for ever,
    // and a huge file would fill its memory.
    if (!settingsRefused) {
        settingsRefused = true;
        SetStatusText("config error: " + wxString::FromUTF8(printable(why)), 0);
    }
    wxStringInputStream none(wxEmptyString);
    return std::make_unique<wxFileConfig>(none);
}

// ---- Window geometry ----

void MyFrame::storeGeometry()
{
    if (IsIconized() || IsMaximized())
        return;
    const std::unique_ptr<wxFileConfig> settings = openSettings();
    wxFileConfig &cfg = *settings;
    // In pixels of 96 DPI, so that the next session at another scale opens
    // the window as large to the eye, not cut off.
    const wxPoint at = ToDIP(GetPosition());
    const wxSize size = ToDIP(GetSize());
    cfg.Write("window_x", at.x);
    cfg.Write("window_y", at.y);
    cfg.Write("window_width", size.x);
    cfg.Write("window_height", size.y);
    cfg.Write("sash", ToDIP(split->GetSashPosition()));
}

void MyFrame::restoreGeometry(const wxConfigBase &cfg)
{
    long x, y, w, h, sash;
    if (cfg.Read("window_x", &x) && cfg.Read("window_y", &y) && cfg.Read("window_width", &w) &&
        cfg.Read("window_height", &h) && w >= 200 && h >= 150 && w <= 100000 && h <= 100000) {
        // Only where a screen still shows it.
        const wxRect r(FromDIP(wxPoint(static_cast<int>(x), static_cast<int>(y))),
                       FromDIP(wxSize(static_cast<int>(w), static_cast<int>(h))));
        if (wxDisplay::GetFromPoint(wxPoint(r.x + r.width / 2, r.y + 10)) != wxNOT_FOUND)
            SetSize(r);
        else
            SetSize(r.GetSize());
    }
    // Once the window has its size: the splitter shares out its height first.
    if (cfg.Read("sash", &sash) && sash > 0 && sash < 100000)
        CallAfter([this, sash] {
            split->SetSashPosition(FromDIP(static_cast<int>(sash)));
            keepOutputInView();
        });
}

// ---- Exports ----

void MyFrame::OnSaveRunLog(wxCommandEvent &)
{
    if (!runs->hasLog()) {
        wxMessageBox("No program has run yet: there are no steps to save.", "Save Run Log", wxOK | wxICON_INFORMATION,
                     this);
        return;
    }
    wxFileDialog dlg(this, "Save the steps of the last run", doc->curDir, doc->suggestedName("csv"),
                     "CSV files(*.csv)|*.csv|All files(*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = doc->withExtension(dlg, "csv");
    if (!path.IsEmpty())
        saveRunLog(path);
}

bool MyFrame::saveRunLog(const wxString &path)
{
    // Each step at the time it went out, as the runner's log has it.
    bool cut = false;
    const std::string csv = runs->logCsv(&cut);
    if (const platform::Status written = platform::writeFileAtomically(path.utf8_string(), csv); !written) {
        wxMessageBox(wxString::Format("Could not write %s:\n%s", path, wxString::FromUTF8(written.text())), "Save Run Log",
                     wxOK | wxICON_ERROR, this);
        return false;
    }
    // Where it went, for the user to find it.
    SetStatusText(cut ? wxString::Format("Wrote %s: only the first %zu steps of the run were kept", path,
                                         RunLog::windowKeep)
                      : "Wrote " + path,
                  0);
    return true;
}

void MyFrame::OnExportPalm(wxCommandEvent &)
{
    wxFileDialog dlg(this, "Enter Palm file name (31 char max)", doc->exportFolder(), doc->suggestedName("pdb"),
                     "Palm databases(*.pdb)|*.pdb|All files(*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = doc->withExtension(dlg, "pdb");
    if (path.IsEmpty())
        return;
    std::string why;
    if (!fIO.writePDB(path.utf8_string(), wxFileName(path).GetFullName().utf8_string(), m_pTextCtrl->utf8Text(), &why))
        wxMessageBox(wxString::Format("Could not write %s:\n%s", path, wxString::FromUTF8(why)),
                     "Export to Palm format", wxOK | wxICON_ERROR, this);
    else
        SetStatusText("Wrote " + path, 0);
}

void MyFrame::OnExportPreview(wxCommandEvent &event)
{
    const bool svg = event.GetId() == Menu_ExportSvg;
    const wxString ext = svg ? "svg" : "png";
    wxFileDialog dlg(this, svg ? "Export the preview as SVG" : "Export the preview as PNG", doc->exportFolder(),
                     doc->suggestedName(ext),
                     svg ? "SVG drawings(*.svg)|*.svg" : "PNG pictures(*.png)|*.png", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = doc->withExtension(dlg, ext);
    if (!path.IsEmpty())
        exportPreview(path, svg);
}

bool MyFrame::exportPreview(const wxString &path, bool svg)
{
    wxString error;
    const bool ok = svg ? previewPlot->exportSvg(path, &error) : previewPlot->exportPng(path, &error);
    if (!ok)
        wxMessageBox(error, "Export the preview", wxOK | wxICON_ERROR, this);
    else
        SetStatusText("Wrote " + path, 0);
    return ok;
}

// ---- Preview ----

void MyFrame::onTextChanged(wxStyledTextEvent &event)
{
    event.Skip();
    if ((event.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT)) == 0)
        return;
    // The last run's steps belong to the text as it ran.
    if (previewPlot->showsPlayed())
        previewPlot->setPlayed(nullptr);
    previewTimer.StartOnce(300);
}

void MyFrame::refreshPreview()
{
    previewTimer.Stop();
    if (!planner)
        return;
    previewRequest = planner->request(m_pTextCtrl->utf8Text(), lastModel);
    if (hintAfterMs <= 0)
        previewPlot->setUpdating(true);
    else if (!hintTimer.IsRunning())
        hintTimer.StartOnce(hintAfterMs); // from the first of a burst of requests
}

void MyFrame::onPreviewReady(std::uint64_t request, std::shared_ptr<const Timeline> timeline)
{
    // Only the newest text's timeline counts.
    if (request != previewRequest)
        return;
    previewDone = request;
    previewTimeline = timeline;
    hintTimer.Stop();
    previewPlot->setUpdating(false);
    // The first error, marked in the editor as soon as it is found: the
    // check's, or one that the dry run reaches (a goto to no label).
    m_pTextCtrl->markTypingError(timeline->error.empty() ? 0 : timeline->errorLine,
                                 wxString::FromUTF8(timeline->error.c_str()));
    // Lines whose steps the line cannot carry in their dwell: warnings, not errors.
    std::vector<std::pair<unsigned int, wxString>> warnings;
    for (const SlowLine &s : timeline->slowLines)
        warnings.emplace_back(s.line, wxString::FromUTF8(slowLineText(s)));
    m_pTextCtrl->markTypingWarnings(warnings);
    if (timeline->passed && timeline->error.empty())
        runs->errorMended();
    if (!timeline->passed) {
        previewPlot->setMessage(wxString::FromUTF8(timeline->error.c_str()));
        return;
    }
    wxString note = wxString::FromUTF8(cutReason(*timeline).c_str());
    if (!timeline->error.empty()) {
        // A run of this text would end there: the preview says so.
        const wxString error = wxString::FromUTF8(timeline->error.c_str()).BeforeFirst('\n');
        note = wxString::Format("the run stops at line %u: %s", timeline->errorLine,
                                error.StartsWith("ERROR: ") ? error.Mid(7) : error);
    }
    if (!timeline->slowLines.empty()) {
        if (!note.IsEmpty())
            note += "; ";
        const std::int64_t extraMs = timeline->lineMs - timeline->endMs;
        note += wxString::Format("on the line at 19200 baud the run takes %s longer than its dwells (%zu %s)",
                                 extraMs < 1000 ? wxString::Format("%lld ms", static_cast<long long>(extraMs))
                                                : wxString::Format("%.1f s", extraMs / 1000.0),
                                 timeline->slowLines.size(), timeline->slowLines.size() == 1 ? "line" : "lines");
    }
    previewPlot->setTimeline(timeline, note);
}

void MyFrame::takeRequest(const OneWindow::Request &r)
{
    if (IsIconized())
        Iconize(false);
    Raise();
    if (r.kind == OneWindow::Request::Kind::raise)
        return;
    // The editor holds the text that plays.
    if (running) {
        SetStatusText("A program is playing: " + wxFileName(r.path).GetFullName() + " can be opened once it has ended",
                      0);
        return;
    }
    if (!doc->openAsked(r.path))
        return;
    if (r.kind == OneWindow::Request::Kind::run && doc->curPath == r.path)
        myRun();
}
