#pragma once
// The window under a real X server (Xvfb), each test with its own copy of the
// executable's folder. Dialogs are answered by a hook, in the order queued.

#include "EngineFixture.h"
#include "MyFrame.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/choicdlg.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

/// Answers modal dialogs from a queue and keeps what they said.
class DialogAnswers : public wxModalDialogHook {
public:
    DialogAnswers() { Register(); }

    /// The next dialog gets `code`, after `prepare` has had a look at it.
    void queue(int code, std::function<void(wxDialog *)> prepare = nullptr)
    {
        answers.push_back({code, std::move(prepare)});
    }
    std::vector<std::string> shown; ///< "caption: message" of every dialog
    std::deque<std::pair<int, std::function<void(wxDialog *)>>> answers;

protected:
    int Enter(wxDialog *dialog) override
    {
        std::string text = dialog->GetTitle().utf8_string();
        if (auto *m = dynamic_cast<wxMessageDialogBase *>(dialog))
            text = m->GetCaption().utf8_string() + ": " + m->GetMessage().utf8_string();
        if (auto *f = dynamic_cast<wxFileDialogBase *>(dialog))
            text = f->GetMessage().utf8_string();
        shown.push_back(text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << text;
            return wxID_CANCEL;
        }
        auto [code, prepare] = std::move(answers.front());
        answers.pop_front();
        if (prepare)
            prepare(dialog);
        return code;
    }
    void Exit(wxDialog *) override {}
};

/// The bytes of the file at `path`.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The preview's page as it draws itself at `size`, for its pixels.
inline wxImage drawnPlot(const PreviewPlot &plot, const wxSize &size)
{
    wxBitmap bitmap(size);
    {
        wxMemoryDC dc(bitmap); // as the page draws: the system's own context
        plot.render(dc, size);
    }
    return bitmap.ConvertToImage();
}

/// The editor's text.
inline std::string text(MyFrame &f)
{
    return f.editor()->GetValue().utf8_string();
}

/// Handles events until `done` holds or `ms` have passed.
template <class P>
bool pumpUntil(P done, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class GuiTest : public ::testing::Test {
protected:
    // The user's folders are the test's own, never the user's.
    GuiTest() { folders = {tmp / "config/zelt", tmp / "state/zelt", tmp / "run/zelt"}; }
    void TearDown() override { closeFrame(); }

    std::string cfgPath() const { return tmp / "zelt.cfg"; }
    /// Beside the settings, as a copy run from a folder of its own keeps them.
    std::string draftsDir() const { return tmp / "drafts"; }

    void writeCfg(const std::string &text) { std::ofstream(cfgPath()) << text; }

    std::string readCfg() const
    {
        std::ifstream in(cfgPath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string cfgValue(const char *key) const
    {
        wxFileConfig cfg(wxEmptyString, wxEmptyString, wxString::FromUTF8(cfgPath()), wxEmptyString,
                         wxCONFIG_USE_LOCAL_FILE);
        wxString v;
        return cfg.Read(key, &v) ? v.utf8_string() : std::string("(none)");
    }

    std::string file(const std::string &name, const std::string &text)
    {
        const std::string p = tmp / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    /// Opens the window as if started as `zelt ARGS` from the test's folder.
    MyFrame &open(std::vector<std::string> args = {}, const std::string &exe = "")
    {
        wxArrayString a;
        a.Add(wxString::FromUTF8(exe.empty() ? tmp / "zelt" : exe));
        for (const std::string &s : args)
            a.Add(wxString::FromUTF8(s));
        frame = new MyFrame("Zelt", wxPoint(50, 50), wxSize(640, 480), wxDEFAULT_FRAME_STYLE, a, folders);
        frame->Show(true);
        pumpUntil([] { return false; }, 20);
        return *frame;
    }

    void closeFrame()
    {
        if (frame == nullptr)
            return;
        frame->Close(true);
        frame = nullptr;
        wxTheApp->ProcessIdle();
        pumpUntil([] { return false; }, 10);
    }

    std::string label(wxStaticText *l) const { return l->GetLabel().utf8_string(); }

    void command(int id)
    {
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
    }

    TempDir tmp;
    platform::UserFolders folders;
    DialogAnswers dialogs;
    MyFrame *frame = nullptr;
};

/// The window open on a generator emulator of its own.
class WindowOnEmulator : public GuiTest {
protected:
    void SetUp() override
    {
        sim = startEmulator();
        ASSERT_NE(sim, nullptr);
        writeCfg("port=" + sim->path() + "\n" + moreSettings());
        open();
    }
    /// Lines of zelt.cfg beside the port, for a fixture that needs them.
    virtual std::string moreSettings() const { return std::string(); }
    void TearDown() override
    {
        closeFrame();
        sim.reset();
    }
    std::unique_ptr<GenSim> sim;
};
