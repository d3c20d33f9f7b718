// File > Remote Control: the window as a SCPI instrument, driven by a real
// VISA stack (PyVISA with its Python backend) in a process of its own.

#include "EngineFixture.h"
#include "GuiFixture.h"
#include "Process.h"

#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <chrono>

namespace {

/// File > Remote Control, as a click on it sets it.
void switchRemote(MyFrame &f, bool on)
{
    f.GetMenuBar()->Check(Menu_RemoteControl, on);
    wxCommandEvent ev(wxEVT_MENU, Menu_RemoteControl);
    ev.SetInt(on ? 1 : 0);
    f.ProcessWindowEvent(ev);
}

class RemoteWindow : public WindowOnEmulator {
protected:
    // Port 0: the system chooses a free one.
    std::string moreSettings() const override { return "remote_control=127.0.0.1:0\n"; }
    void SetUp() override
    {
        WindowOnEmulator::SetUp();
        ASSERT_NE(frame, nullptr);
        switchRemote(*frame, true);
        ASSERT_NE(frame->remoteControl(), nullptr);
        served = wxString::Format("Remote: 127.0.0.1:%u", frame->remoteControl()->port()).utf8_string();
    }

    std::string remoteField() const { return frame->GetStatusBar()->GetStatusText(3).utf8_string(); }

    /// A PyVISA client on the window's socket, connected.
    std::unique_ptr<Process> client()
    {
        auto c = std::make_unique<Process>(
            "/usr/bin/python3",
            std::vector<std::string>{"-W", "ignore", std::string(ZELT_SOURCE_DIR) + "/tests/scpi/visa_shell.py",
                                     std::to_string(frame->remoteControl()->port())},
            false, std::vector<std::pair<std::string, std::string>>{}, true);
        EXPECT_EQ(c->line(15000), "connected");
        return c;
    }

    /// What the client prints for `line`: a query's answer, or "ok".
    static std::string ask(Process &c, const std::string &line)
    {
        c.send(line + "\n");
        return c.line(15000);
    }

    std::string served;
};

TEST_F(RemoteWindow, AClientPlaysOnTheWindowsGeneratorAndTheUserCanStillStopIt)
{
    EXPECT_EQ(remoteField(), served);
    auto c = client();
    const std::string idn = ask(*c, "*IDN?");
    EXPECT_EQ(idn.rfind("Zelt,Tarnix model 2," + sim->path() + ",", 0), 0u) << idn;
    // A client that only asks is not in control; one that sends a program is.
    EXPECT_EQ(remoteField(), served);
    EXPECT_EQ(ask(*c, "PROG:DATA dwell 60\\n1000\\n"), "ok");
    EXPECT_TRUE(pumpUntil([&] { return remoteField() == "Remote: 127.0.0.1 in control"; })) << remoteField();
    EXPECT_EQ(ask(*c, "INIT"), "ok");
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000)) << hexText(sim->received());
    EXPECT_EQ(ask(*c, "STAT:RUN?"), "RUNNING");
    // The output page shows the client's run as it shows the window's own,
    // and the status bar names who plays.
    const std::string a = "Chan A frequency: 1000.00 HZ";
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().freqLabel(0)).rfind(a, 0) == 0; }))
        << "[" << label(frame->runView().freqLabel(0)) << "]";
    EXPECT_EQ(label(frame->runView().statusLabel()), "Status          : running");
    EXPECT_TRUE(pumpUntil([&] { return remoteField() == "Remote: 127.0.0.1 running"; })) << remoteField();

    // The window's own run waits for the client's, and says why.
    command(Menu_Run);
    EXPECT_FALSE(frame->running);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "A remote client is running a program: Stop ends it");

    command(Menu_Stop);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
    EXPECT_EQ(ask(*c, "STAT:RUN?"), "STOPPED");
    EXPECT_TRUE(pumpUntil([&] { return remoteField() == "Remote: 127.0.0.1 in control"; })) << remoteField();

    c.reset(); // the client goes
    EXPECT_TRUE(pumpUntil([&] { return remoteField() == served; })) << remoteField();
    switchRemote(*frame, false);
    EXPECT_EQ(frame->remoteControl(), nullptr);
    EXPECT_EQ(remoteField(), "");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusWidth(3), 0);
}

TEST_F(RemoteWindow, SwitchingItOffEndsAClientsRunAtOnceThoughTheClientWaitsForItsEnd)
{
    auto c = client();
    EXPECT_EQ(ask(*c, "PROG:DATA dwell 0.1\\nlabel a\\n1000\\ngoto a\\n"), "ok");
    EXPECT_EQ(ask(*c, "INIT"), "ok");
    ASSERT_TRUE(sim->waitForTail(hex("4E 00 29 F1"), 10000)) << hexText(sim->received());
    c->send("*OPC?\n"); // waits for the end of an endless run
    wxMilliSleep(300);
    const auto began = std::chrono::steady_clock::now();
    switchRemote(*frame, false);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(frame->remoteControl(), nullptr);
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 29 F1 " + restHex), 2000)) << hexText(sim->received());
}

TEST_F(RemoteWindow, SwitchedOnDuringTheWindowsRunItLeavesThatRunAlone)
{
    switchRemote(*frame, false);
    frame->editor()->SetValue("dwell 0.3\n1000\n2000\n3000\n");
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    const std::size_t before = sim->received().size();
    switchRemote(*frame, true);
    ASSERT_NE(frame->remoteControl(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));
    // Nothing but the run on the wire since: its last step, then its rest.
    const std::vector<u8> all = sim->received();
    const std::vector<u8> after(all.begin() + static_cast<long>(before), all.end());
    const std::vector<u8> steps = hex("4E 00 53 E3"), last = hex("4E 00 7D D4 " + restHex);
    EXPECT_TRUE(std::search(after.begin(), after.end(), steps.begin(), steps.end()) != after.end()) << hexText(after);
    EXPECT_TRUE(after.size() >= last.size() && std::equal(last.begin(), last.end(), after.end() - last.size()))
        << hexText(after);
    EXPECT_EQ(std::count(after.begin(), after.end(), u8('x')), 0) << "a query went to the run's generator";
}

TEST_F(RemoteWindow, TheWindowsRunRefusesTheClientsAndEitherMayRunOnceTheOtherEnded)
{
    auto c = client();
    EXPECT_EQ(ask(*c, "PROG:DATA dwell 0.05\\n2000\\n"), "ok");
    frame->editor()->SetValue("dwell 60\n1000\n");
    command(Menu_Run);
    ASSERT_TRUE(pumpUntil([&] { return sim->waitForTail(hex("4E 00 29 F1"), 0); }, 10000));
    EXPECT_EQ(ask(*c, "INIT"), "ok");
    EXPECT_EQ(ask(*c, "SYST:ERR?"), "-213,\"Init ignored; the window is running a program\"");
    EXPECT_EQ(ask(*c, "STAT:RUN?"), "IDLE");
    command(Menu_Stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));

    // The port is free again: the client's run plays, and ends by itself.
    EXPECT_EQ(ask(*c, "INIT;*OPC?"), "1");
    EXPECT_EQ(ask(*c, "STAT:RUN?"), "STOPPED");
    EXPECT_TRUE(sim->waitForTail(hex("4E 00 53 E3 " + restHex), 2000)) << hexText(sim->received());
    EXPECT_EQ(ask(*c, "SYST:ERR?"), "0,\"No error\"");
}

TEST_F(GuiTest, RemoteControlOnALanAddressWantsTheNetworksAllowed)
{
    writeCfg("port=emulator\nremote_control=0.0.0.0:0\n");
    open();
    dialogs.queue(wxID_OK);
    switchRemote(*frame, true);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Remote Control: remote_control on 0.0.0.0 needs remote_allow with the networks that "
                                "may connect: SCPI has no login");
    EXPECT_EQ(frame->remoteControl(), nullptr);
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(Menu_RemoteControl));
}

} // namespace
