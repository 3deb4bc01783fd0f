// The window's trust buttons with real certutil in the test's home folder:
// the change runs off the GUI thread with both buttons held, its report
// comes in a message box, and a window closed meanwhile gets none.

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include "app_test_support.h"
#include "temp_folder.h"
#include "trust_buttons.h"
#include "worker/tls/run_command.h"
#include "worker/tls/trust_store.h"

namespace
{
const char* const kOwner = "tester@testhost";

class TrustButtonsTest : public WindowTest
{
protected:
    // This test's home, and no system store: the machine's own is never
    // touched, whoever runs the tests.
    TrustPlaces Places() const
    {
        TrustPlaces places;
        places.authorityFolder = AuthorityFolder();
        places.home = Home();
        places.searchPath = CommandSearchPath();
        places.owner = kOwner;
        return places;
    }

    std::string AuthorityFolder() const { return Home() + "/.local/share/quorvelplus"; }
    std::string ChromiumDatabase() const { return Home() + "/.pki/nssdb"; }

    // Whether certutil lists our authority in the Chromium database.
    bool Trusted() const
    {
        return RunCommand({"certutil", "-L", "-d", "sql:" + ChromiumDatabase(), "-n",
                           TrustNickname(kOwner)},
                          CommandSearchPath())
            .succeeded;
    }

    // A click on `id` with no event loop run after it: what the click does
    // at once, before any report can come.
    void Press(int id)
    {
        wxWindow* button = Window().FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    bool ButtonsEnabled(bool enabled) const
    {
        return Window().FindWindow(ID_TRUST_BUTTON)->IsEnabled() == enabled &&
               Window().FindWindow(ID_UNTRUST_BUTTON)->IsEnabled() == enabled;
    }
};
} // namespace

TEST_F(TrustButtonsTest, TrustAndUntrustRunAsideWithBothButtonsHeldAndShowTheirReport)
{
    OpenWindow();
    Probe().TrustBlock()->UsePlaces(Places());
    MessageBoxAnswers boxes;

    ASSERT_NO_FATAL_FAILURE(Press(ID_TRUST_BUTTON));
    EXPECT_TRUE(ButtonsEnabled(false));
    // Held: a second click while the first runs starts nothing.
    ASSERT_NO_FATAL_FAILURE(Press(ID_UNTRUST_BUTTON));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Shown().empty(); }));
    Pump();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const std::string nickname = TrustNickname(kOwner);
    EXPECT_EQ(boxes.Shown()[0].caption, "Local HTTPS trusted");
    EXPECT_TRUE(boxes.Shown()[0].style & wxICON_INFORMATION);
    EXPECT_EQ(boxes.Shown()[0].message.utf8_string(),
              "[done] Local certificate authority (" + AuthorityFolder() +
                  "): made\n"
                  "[done] Chromium and Chrome (" +
                  ChromiumDatabase() + "): trusted as \"" + nickname +
                  "\" (in a database made for it)\n"
                  "[skipped] System store: only root may change it (run quorvelplus --trust as "
                  "root for curl, PHP and other programs that read it)\n");
    EXPECT_TRUE(ButtonsEnabled(true));
    EXPECT_TRUE(Trusted());

    Click(ID_UNTRUST_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return boxes.Shown().size() == 2; }));
    EXPECT_EQ(boxes.Shown()[1].caption, "Local HTTPS untrusted");
    EXPECT_EQ(boxes.Shown()[1].message.utf8_string(),
              "[done] Chromium and Chrome (" + ChromiumDatabase() +
                  "): removed 1 copy\n"
                  "[skipped] System store: only root may change it (run quorvelplus --untrust as "
                  "root for curl, PHP and other programs that read it)\n");
    EXPECT_TRUE(ButtonsEnabled(true));
    EXPECT_FALSE(Trusted());
}

TEST_F(TrustButtonsTest, AFailedStepIsAWarningThatSaysWhatToDo)
{
    OpenWindow();
    const TempFolder noCertutil;
    TrustPlaces places = Places();
    places.searchPath = noCertutil.Path();
    Probe().TrustBlock()->UsePlaces(places);
    MessageBoxAnswers boxes;

    Click(ID_TRUST_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Shown().empty(); }));
    const ShownMessageBox& box = boxes.Shown()[0];
    EXPECT_EQ(box.caption, "Local HTTPS: a step failed");
    EXPECT_TRUE(box.style & wxICON_WARNING);
    EXPECT_EQ(box.message.utf8_string(),
              "Not everything could be done:\n\n"
              "[done] Local certificate authority (" +
                  AuthorityFolder() +
                  "): made\n"
                  "[failed] Chromium and Chrome (" +
                  ChromiumDatabase() +
                  "): certutil is not installed: install the package libnss3-tools and try "
                  "again\n"
                  "[skipped] System store: only root may change it (run quorvelplus --trust as "
                  "root for curl, PHP and other programs that read it)\n");
    EXPECT_TRUE(ButtonsEnabled(true));
}

TEST_F(TrustButtonsTest, AWindowClosedBeforeTheReportComesGetsNone)
{
    OpenWindow();
    // A system store whose rebuild takes a second: the window is gone by
    // the time the change ends.
    const TempFolder system;
    TrustPlaces places = Places();
    places.systemFolder = system.Path() + "/local";
    places.systemUpdate = {"sleep", "1"};
    Probe().TrustBlock()->UsePlaces(places);
    MessageBoxAnswers boxes;

    ASSERT_NO_FATAL_FAILURE(Press(ID_TRUST_BUTTON));
    CloseWindow();
    const std::string added = places.systemFolder + "/" + SystemStoreFileName(kOwner);
    ASSERT_TRUE(PumpUntil([&] { return access(added.c_str(), F_OK) == 0; }));
    // The change ends a second later; its report has nowhere to go.
    const auto after = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    PumpUntil([&] { return std::chrono::steady_clock::now() > after; });
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(Trusted());
}
