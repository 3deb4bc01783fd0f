// Start, Stop and Exit of the control window, and the message box of a start
// that fails.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"

namespace
{
// The controls that follow the service state, and the status label.
void ExpectServiceState(const WebServerMainProbe& probe, bool running, const wxString& status)
{
    EXPECT_EQ(probe.Listening(), running);
    EXPECT_EQ(probe.StatusText()->GetLabel(), status);
    EXPECT_EQ(probe.StatusText()->GetForegroundColour(),
              running ? wxColour(0, 108, 54) : wxColour(255, 0, 0));
    EXPECT_EQ(probe.StartButton()->IsEnabled(), !running);
    EXPECT_EQ(probe.StopButton()->IsEnabled(), running);
    EXPECT_EQ(probe.PortText()->IsEnabled(), !running);
    EXPECT_EQ(probe.DocRootPicker()->IsEnabled(), !running);
    EXPECT_EQ(probe.FrontControllerCheck()->IsEnabled(), !running);
    EXPECT_EQ(probe.PhpProcessesSpin()->IsEnabled(), !running);
    EXPECT_EQ(probe.Scripts() != nullptr, running);
    EXPECT_EQ(probe.StartPageLink()->IsEnabled(), running);
    // Fields that stay editable in both states.
    EXPECT_TRUE(probe.PhpExtText()->IsEnabled());
    EXPECT_TRUE(probe.DefaultDocText()->IsEnabled());
    EXPECT_TRUE(probe.LogLevelCombo()->IsEnabled());
    EXPECT_TRUE(probe.ExitButton()->IsEnabled());
}
}

TEST_F(WindowTest, StartListensOnAllInterfacesAndStopCloses)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const wxString text = wxString::Format("%d", port);

    probe.PortText()->SetValue(text);
    Click(ID_START_BUTTON);
    ExpectServiceState(probe, true, "Service Running");
    EXPECT_EQ(probe.StartPageLink()->GetURL(), "http://localhost:" + text + "/");
    EXPECT_EQ(probe.StartPageLink()->GetLabel(), "http://localhost:" + text + "/");
    EXPECT_EQ(probe.ListeningPort(), port);
    EXPECT_FALSE(PortIsFree(port));

    Click(ID_STOP_BUTTON);
    ExpectServiceState(probe, false, "Service Stopped");
    EXPECT_EQ(probe.StartPageLink()->GetURL(), "http://localhost:" + text + "/");
    EXPECT_TRUE(PortIsFree(port));
}

TEST_F(WindowTest, FrontControllerBoxIsReadAtStartAndHeldWhileRunning)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    probe.PortText()->SetValue("0");
    for (const bool on : {true, false})
    {
        probe.FrontControllerCheck()->SetValue(on);
        Click(ID_START_BUTTON);
        ASSERT_TRUE(probe.Listening());
        EXPECT_EQ(probe.Published().frontController, on);
        // Editing a field that stays enabled publishes again; the box's
        // value from Start goes with it.
        probe.DefaultDocText()->SetValue("home.php");
        EXPECT_EQ(probe.Published().defaultDoc, "home.php");
        EXPECT_EQ(probe.Published().frontController, on);
        Click(ID_STOP_BUTTON);
        probe.DefaultDocText()->SetValue("index.php");
    }
}

TEST_F(WindowTest, StartFailsWithAMessageBoxForAPortInUse)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    PortBlocker other;
    ASSERT_NE(other.Port(), 0);
    const wxString text = wxString::Format("%d", other.Port());
    probe.PortText()->SetValue(text);

    MessageBoxAnswers boxes;
    Click(ID_START_BUTTON);

    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].message, "Could not start listener at port " + text);
    EXPECT_EQ(boxes.Shown()[0].caption, "Unable to start service");
    EXPECT_TRUE(boxes.Shown()[0].style & wxICON_ERROR);
    EXPECT_FALSE(boxes.Shown()[0].style & (wxYES_NO | wxCANCEL));
    ExpectServiceState(probe, false, "Stopped");
    // The link already shows the new address, still disabled.
    EXPECT_EQ(probe.StartPageLink()->GetLabel(), "http://localhost:" + text + "/");
}

TEST_F(WindowTest, StartFailsWithAMessageBoxForTextThatIsNoPort)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    // At most five characters: the field takes no more.
    const char* const badPorts[] = {"", "80abc", "65536", "-1", "0x50", "nosvc"};
    for (const char* bad : badPorts)
    {
        probe.PortText()->SetValue(bad);
        MessageBoxAnswers boxes;
        Click(ID_START_BUTTON);
        ASSERT_EQ(boxes.Shown().size(), 1u) << "port text '" << bad << "'";
        EXPECT_EQ(boxes.Shown()[0].message, wxString("Could not start listener at port ") + bad)
            << "port text '" << bad << "'";
        EXPECT_EQ(boxes.Shown()[0].caption, "Unable to start service");
        EXPECT_FALSE(probe.Listening()) << "port text '" << bad << "'";
        EXPECT_TRUE(probe.StartButton()->IsEnabled()) << "port text '" << bad << "'";
    }
}

TEST_F(WindowTest, ExitEndsTheModalLoopWithItsIdAndTheDestructorFreesThePort)
{
    WebServerMain& window = OpenWindow();
    const WebServerMainProbe probe = Probe();
    probe.PortText()->SetValue("0");
    Click(ID_START_BUTTON);
    ASSERT_TRUE(probe.Listening());
    const int port = probe.ListeningPort();

    window.Hide();
    window.CallAfter([&window] {
        wxCommandEvent click(wxEVT_BUTTON, ID_EXIT_BUTTON);
        window.GetEventHandler()->ProcessEvent(click);
    });
    EXPECT_EQ(window.ShowModal(), ID_EXIT_BUTTON);
    // Exit changes nothing itself: the service still runs until the window goes.
    EXPECT_EQ(probe.StatusText()->GetLabel(), "Service Running");
    EXPECT_FALSE(PortIsFree(port));

    CloseWindow();
    EXPECT_TRUE(PortIsFree(port));
}
