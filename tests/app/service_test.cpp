// Start, Stop and Exit of the control window as it shows them: the state of
// its controls, the start page link, the message box of a start that fails.
// The service itself is tested without the window (tests/worker).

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
#include "worker/serve/allowed_hosts.h"
#include "worker/serve/settings.h"
#include "worker/service/service.h"

namespace
{
// The controls that follow the service state, and the status label.
void ExpectServiceState(const WebServerMain& window, bool running, const wxString& status)
{
    // Each check is an EXPECT rather than an ASSERT, so one call reports every control that
    // disagrees with `running` instead of stopping at the first.
    const WebServerMainProbe probe(window);
    EXPECT_EQ(window.GetService().Running(), running);
    EXPECT_EQ(probe.StatusText()->GetLabel(), status);
    // The label is green (0, 108, 54) while the service runs and pure red otherwise.
    EXPECT_EQ(probe.StatusText()->GetForegroundColour(),
              running ? wxColour(0, 108, 54) : wxColour(255, 0, 0));
    EXPECT_EQ(probe.StartButton()->IsEnabled(), !running);
    EXPECT_EQ(probe.StopButton()->IsEnabled(), running);
    EXPECT_EQ(probe.PortText()->IsEnabled(), !running);
    EXPECT_EQ(probe.DocRootPicker()->IsEnabled(), !running);
    EXPECT_EQ(probe.FrontControllerCheck()->IsEnabled(), !running);
    EXPECT_EQ(probe.PhpProcessesSpin()->IsEnabled(), !running);
    EXPECT_EQ(probe.AllowOthersCheck()->IsEnabled(), !running);
    EXPECT_EQ(probe.AllowedHostsText()->IsEnabled(), !running);
    // The listen scope text is checked here only for the stopped state, where it is empty; its
    // running text depends on the Allow box and is checked per case in the scope test.
    if (!running)
    {
        EXPECT_EQ(probe.ListenScopeText()->GetLabel(), "");
    }
    // The script pool exists exactly from Start to Stop, so a non-null Scripts() must match the
    // running state.
    EXPECT_EQ(window.GetService().Scripts() != nullptr, running);
    // Only the link's enabled state follows the service; its address is left as it is, which the
    // tests check after Stop and after a failed Start.
    EXPECT_EQ(probe.StartPageLink()->IsEnabled(), running);
    // Fields that stay editable in both states.
    EXPECT_TRUE(probe.PhpExtText()->IsEnabled());
    EXPECT_TRUE(probe.DefaultDocText()->IsEnabled());
    EXPECT_TRUE(probe.LogLevelCombo()->IsEnabled());
    EXPECT_TRUE(probe.ExitButton()->IsEnabled());
}
}

TEST_F(WindowTest, StartShowsTheServiceRunningOnTheFieldsPortAndStopShowsItStopped)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const wxString text = wxString::Format("%d", port);

    probe.PortText()->SetValue(text);
    Click(ID_START_BUTTON);
    ExpectServiceState(Window(), true, "Service Running");
    EXPECT_EQ(probe.StartPageLink()->GetURL(), "http://localhost:" + text + "/");
    EXPECT_EQ(probe.StartPageLink()->GetLabel(), "http://localhost:" + text + "/");
    EXPECT_EQ(ItsService().Port(), port);

    Click(ID_STOP_BUTTON);
    ExpectServiceState(Window(), false, "Service Stopped");
    // Stop leaves the address of the last Start in the link and only disables it.
    EXPECT_EQ(probe.StartPageLink()->GetURL(), "http://localhost:" + text + "/");
}

TEST_F(WindowTest, FrontControllerBoxIsReadAtStartAndHeldWhileRunning)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    probe.PortText()->SetValue("0");
    // Both values go through their own Start, so each round proves the box is read at that Start
    // rather than once.
    for (const bool on : {true, false})
    {
        probe.FrontControllerCheck()->SetValue(on);
        Click(ID_START_BUTTON);
        ASSERT_TRUE(ItsService().Running());
        EXPECT_EQ(ItsService().Published()->frontController, on);
        // Editing a field that stays enabled publishes again; the box's
        // value from Start goes with it.
        probe.DefaultDocText()->SetValue("home.php");
        EXPECT_EQ(ItsService().Published()->defaultDoc, "home.php");
        EXPECT_EQ(ItsService().Published()->frontController, on);
        Click(ID_STOP_BUTTON);
        // Puts the field back while stopped, so the next round's edit to "home.php" starts from
        // the same value.
        probe.DefaultDocText()->SetValue("index.php");
    }
}

// Where the service listens and the host names it answers are read at
// Start, shown while it runs and held until Stop.
TEST_F(WindowTest, AllowOtherComputersAndHostNamesAreReadAtStartAndShown)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    probe.PortText()->SetValue("0");
    struct Case
    {
        bool allowOthers;
        ListenScope scope;
        const char* shown;
    };
    const Case cases[] = {
        {false, ListenScope::ThisComputer, "this computer only (127.0.0.1 and ::1)"},
        {true, ListenScope::AllInterfaces, "every network interface (other computers can connect)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        probe.AllowOthersCheck()->SetValue(c.allowOthers);
        // A URL with scheme, mixed case and port, plus a leading-dot entry: the loop below expects
        // "myapp.test" and the subdomain "a.dev.test" to be allowed, "localhost" to be allowed
        // though unlisted, and "other.test" to be refused.
        probe.AllowedHostsText()->SetValue("http://MyApp.test:8080/, .dev.test");
        Click(ID_START_BUTTON);
        ExpectServiceState(Window(), true, "Service Running");
        EXPECT_EQ(ItsService().Scope(), c.scope);
        EXPECT_EQ(probe.ListenScopeText()->GetLabel(), c.shown);
        const std::shared_ptr<const AllowedHosts> hosts = ItsService().Published()->hosts;
        ASSERT_NE(hosts, nullptr);
        EXPECT_EQ(hosts->OtherComputers(), c.allowOthers);
        for (const char* name : {"myapp.test", "a.dev.test", "localhost"})
            EXPECT_TRUE(hosts->Allows(name)) << name;
        EXPECT_FALSE(hosts->Allows("other.test"));
        Click(ID_STOP_BUTTON);
        ExpectServiceState(Window(), false, "Service Stopped");
    }
}

TEST_F(WindowTest, StartFailsWithAMessageBoxForAPortInUse)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    // Another listener holds this port for the whole test, so the service's listen fails.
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
    // The box offers no Yes/No or Cancel choice, only acknowledgement.
    EXPECT_FALSE(boxes.Shown()[0].style & (wxYES_NO | wxCANCEL));
    // The label is "Stopped", not the "Service Stopped" that Stop writes, so a failed Start leaves
    // the label it had before.
    ExpectServiceState(Window(), false, "Stopped");
    // The link already shows the new address, still disabled.
    EXPECT_EQ(probe.StartPageLink()->GetLabel(), "http://localhost:" + text + "/");
}

TEST_F(WindowTest, ExitEndsTheModalLoopWithItsIdAndTheDestructorFreesThePort)
{
    WebServerMain& window = OpenWindow();
    const WebServerMainProbe probe = Probe();
    probe.PortText()->SetValue("0");
    Click(ID_START_BUTTON);
    ASSERT_TRUE(ItsService().Running());
    const int port = ItsService().Port();

    window.Hide();
    // The click is queued to run inside the loop that ShowModal starts; without it ShowModal would
    // block waiting for a user.
    window.CallAfter([&window] {
        wxCommandEvent click(wxEVT_BUTTON, ID_EXIT_BUTTON);
        window.GetEventHandler()->ProcessEvent(click);
    });
    // Exit ends the modal loop with its own id as the return code.
    EXPECT_EQ(window.ShowModal(), ID_EXIT_BUTTON);
    // Exit changes nothing itself: the service still runs until the window goes.
    EXPECT_EQ(probe.StatusText()->GetLabel(), "Service Running");
    EXPECT_FALSE(PortIsFree(port));

    // Only the window's destruction stops the service, after which the port can be bound again.
    CloseWindow();
    EXPECT_TRUE(PortIsFree(port));
}
