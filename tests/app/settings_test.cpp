// The settings kept between runs, through the window and through the
// program's real start-up and end.

#include <algorithm>
#include <string>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/image.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "test_app.h"
#include "worker/log/log_level.h"
#include "worker/php/script_pool.h"

namespace
{
// StoredText builds the whole text the program writes to its store: eight key=value lines in a
// fixed order, each ending in a newline. Tests compare the store as one string, so a renamed,
// reordered or extra key fails them. allowOthers defaults to "0" and allowedHosts to empty, which
// is what a run that never touches those two fields stores.
std::string StoredText(const std::string& docRoot, const std::string& port,
                       const std::string& defaultDoc, const std::string& phpExt,
                       const std::string& frontController, const std::string& processes,
                       const std::string& allowOthers = "0", const std::string& allowedHosts = "")
{
    return "QuorvelWebServerDocRoot=" + docRoot + "\nQuorvelWebServerPort=" + port +
           "\nQuorvelWebServerDefaultDoc=" + defaultDoc +
           "\nQuorvelWebServerDynamicFileExt=" + phpExt +
           "\nQuorvelWebServerFrontController=" + frontController +
           "\nQuorvelWebServerPhpProcesses=" + processes +
           "\nQuorvelWebServerAllowOtherComputers=" + allowOthers +
           "\nQuorvelWebServerAllowedHosts=" + allowedHosts + "\n";
}

// The field's value on a first run.
int DefaultProcesses()
{
    // Capped at kMaxPhpProcesses so that the expected value is one the spin control can actually
    // hold, whatever DefaultScriptProcesses returns on this machine.
    return std::min(DefaultScriptProcesses(), kMaxPhpProcesses);
}

// Ends the window as its close box would: Close sends a close event through the window's own close
// handling.
void CloseBox(WebServerMain& window)
{
    window.Close();
}

// Sends the Exit button's click straight to the window's event handler, so the button's handler
// runs at once without a real press.
void ExitButton(WebServerMain& window)
{
    wxCommandEvent click(wxEVT_BUTTON, ID_EXIT_BUTTON);
    window.GetEventHandler()->ProcessEvent(click);
}
}

// With an empty store the fields show the built-in defaults, and opening the window writes
// nothing. Closing it then writes every key, even those left at their defaults, so the store
// afterwards holds all eight lines.
TEST_F(WindowTest, FirstRunShowsTheDefaultsAndStoresThemAllAtTheEnd)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    EXPECT_EQ(probe.DocRootPicker()->GetPath(), Home() + "/htdocs");
    EXPECT_EQ(probe.PortText()->GetValue(), "8080");
    EXPECT_EQ(probe.DefaultDocText()->GetValue(), "index.php");
    EXPECT_EQ(probe.PhpExtText()->GetValue(), "php");
    EXPECT_FALSE(probe.FrontControllerCheck()->GetValue());
    EXPECT_EQ(probe.PhpProcessesSpin()->GetValue(), DefaultProcesses());
    EXPECT_FALSE(probe.AllowOthersCheck()->GetValue());
    EXPECT_EQ(probe.AllowedHostsText()->GetValue(), "");
    // Loading writes nothing.
    EXPECT_EQ(StoredSettings(), "");

    CloseWindow();
    EXPECT_EQ(StoredSettings(), StoredText(Home() + "/htdocs", "8080", "index.php", "php", "0",
                                           std::to_string(DefaultProcesses())));
}

// Stored values are shown exactly as stored, with no checking at load: an empty document root, a
// folder that does not exist and a port of "web" all come back as written. Closing writes them
// back unchanged. "64" is the top of the process range, so it survives as stored.
TEST_F(WindowTest, StoredValuesComeBackUncheckedAndAreWrittenBackUnchanged)
{
    struct Case
    {
        const char* name;
        std::string docRoot, port, defaultDoc, phpExt, frontController, processes, allowOthers,
            allowedHosts;
    };
    const Case cases[] = {
        {"empty document root", "", "9099", "home.html", "php5", "1", "1", "1",
         "myapp.test, .dev.test"},
        {"missing folder and no port number", "/no/such/folder", "web", "", "", "0", "64", "0", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteStoredSettings(StoredText(c.docRoot, c.port, c.defaultDoc, c.phpExt, c.frontController,
                                       c.processes, c.allowOthers, c.allowedHosts));
        OpenWindow();
        const WebServerMainProbe probe = Probe();
        EXPECT_EQ(probe.DocRootPicker()->GetPath(), c.docRoot);
        EXPECT_EQ(probe.PortText()->GetValue(), c.port);
        EXPECT_EQ(probe.DefaultDocText()->GetValue(), c.defaultDoc);
        EXPECT_EQ(probe.PhpExtText()->GetValue(), c.phpExt);
        EXPECT_EQ(probe.FrontControllerCheck()->GetValue(), c.frontController == "1");
        // Compared as text so that the stored string, not just its number, must match what is
        // shown.
        EXPECT_EQ(std::to_string(probe.PhpProcessesSpin()->GetValue()), c.processes);
        EXPECT_EQ(probe.AllowOthersCheck()->GetValue(), c.allowOthers == "1");
        EXPECT_EQ(probe.AllowedHostsText()->GetValue(), c.allowedHosts);
        CloseWindow();
        EXPECT_EQ(StoredSettings(),
                  StoredText(c.docRoot, c.port, c.defaultDoc, c.phpExt, c.frontController,
                             c.processes, c.allowOthers, c.allowedHosts));
    }
}

// Only the port is stored; every other field keeps its first-run value, so keys are read one at a
// time and a missing one changes nothing.
TEST_F(WindowTest, AKeyMissingFromTheStoreKeepsTheFieldDefault)
{
    WriteStoredSettings("QuorvelWebServerPort=8181\n");
    OpenWindow();
    EXPECT_EQ(Probe().PortText()->GetValue(), "8181");
    EXPECT_EQ(Probe().DocRootPicker()->GetPath(), Home() + "/htdocs");
    EXPECT_EQ(Probe().DefaultDocText()->GetValue(), "index.php");
    EXPECT_EQ(Probe().PhpExtText()->GetValue(), "php");
    EXPECT_FALSE(Probe().FrontControllerCheck()->GetValue());
    EXPECT_EQ(Probe().PhpProcessesSpin()->GetValue(), DefaultProcesses());
}

// Numbers outside the field's range of 1 to 64 are clamped: "0" and "-3" show 1, while "65" and
// "100000" show 64. Anything that is not a whole number shows the default, including "3x" with its
// trailing letter and an empty value. Closing then writes the shown number, so the store is
// corrected.
TEST_F(WindowTest, AStoredProcessCountOutsideTheFieldsRangeIsBroughtIntoItAndTextIsIgnored)
{
    struct Case
    {
        const char* stored;
        int shown;
    };
    const Case cases[] = {
        {"0", 1}, {"-3", 1}, {"65", 64}, {"100000", 64}, {"abc", DefaultProcesses()},
        {"3x", DefaultProcesses()}, {"", DefaultProcesses()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.stored << "'");
        WriteStoredSettings(std::string("QuorvelWebServerPhpProcesses=") + c.stored + "\n");
        OpenWindow();
        EXPECT_EQ(Probe().PhpProcessesSpin()->GetValue(), c.shown);
        CloseWindow();
        // Searched for rather than compared whole, since closing also writes the other seven keys
        // with their defaults.
        const std::string line = "QuorvelWebServerPhpProcesses=" + std::to_string(c.shown) + "\n";
        EXPECT_NE(StoredSettings().find(line), std::string::npos);
    }
}

// Only exactly "1" ticks the box; "yes", "true", "2" and an empty value all leave it off.
TEST_F(WindowTest, OnlyAStoredOneTurnsTheFrontControllerOn)
{
    for (const char* stored : {"", "yes", "true", "2"})
    {
        WriteStoredSettings(std::string("QuorvelWebServerFrontController=") + stored + "\n");
        OpenWindow();
        EXPECT_FALSE(Probe().FrontControllerCheck()->GetValue()) << "'" << stored << "'";
        CloseWindow();
    }
}

// Runs the program's real start-up twice for each way of ending. The first run sets every field
// and picks None logging; the store must hold those values, with no key for the logging level. The
// second run sees the values again but starts logging at Basic.
TEST_F(HomeFolderTest, TheProgramSavesOnEitherEndAndNeverStoresTheLoggingLevel)
{
    struct Case
    {
        const char* name;
        void (*end)(WebServerMain&);
    };
    const Case cases[] = {{"close box", CloseBox}, {"Exit button", ExitButton}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string docRoot = Home();
        RunProgram([&](WebServerMain& window) {
            const WebServerMainProbe probe(window);
            probe.DocRootPicker()->SetPath(docRoot);
            probe.PortText()->SetValue("8282");
            probe.DefaultDocText()->SetValue("start.html");
            probe.PhpExtText()->SetValue("phtml");
            probe.FrontControllerCheck()->SetValue(true);
            probe.PhpProcessesSpin()->SetValue(3); // below any default
            probe.LogLevelCombo()->SetSelection(LogNone);
            // SetSelection raises no combo box event, so the test sends one itself to make the
            // window take the level. The ASSERT confirms the level took before the window ends.
            wxCommandEvent pick(wxEVT_COMBOBOX, ID_LOG_LEVEL_COMBO);
            window.GetEventHandler()->ProcessEvent(pick);
            ASSERT_EQ(probe.LogLevel(), LogNone);
            c.end(window);
        });
        EXPECT_EQ(StoredSettings(), StoredText(docRoot, "8282", "start.html", "phtml", "1", "3"));

        RunProgram([&](WebServerMain& window) {
            const WebServerMainProbe probe(window);
            EXPECT_EQ(probe.DocRootPicker()->GetPath(), docRoot);
            EXPECT_EQ(probe.PortText()->GetValue(), "8282");
            EXPECT_EQ(probe.DefaultDocText()->GetValue(), "start.html");
            EXPECT_EQ(probe.PhpExtText()->GetValue(), "phtml");
            EXPECT_TRUE(probe.FrontControllerCheck()->GetValue());
            EXPECT_EQ(probe.PhpProcessesSpin()->GetValue(), 3);
            EXPECT_EQ(probe.LogLevel(), LogBasic);
            EXPECT_EQ(probe.LogLevelCombo()->GetValue(), "Basic");
            c.end(window);
        });
        // Emptied so that the next case starts like a first run.
        WriteStoredSettings("");
    }
}

// The four image handlers are checked after a real start-up, which is what must register them in
// wxImage's global handler list.
TEST_F(HomeFolderTest, TheProgramAddsTheFourImageHandlers)
{
    RunProgram([](WebServerMain& window) { window.Close(); });
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_XPM), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_JPEG), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_GIF), nullptr);
}
