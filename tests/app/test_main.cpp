// Runs the window tests inside a real application object, without its main
// loop: each test drives the event loop itself.

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "test_app.h"

bool TestApp::OnInit()
{
    // The program's own start-up runs the window modally; tests call it
    // through RunProgram when they want it.
    return true;
}

void TestApp::CleanUp()
{
    // The window tests wait for their own workers as each ends.
    if (std::getenv(kProgramEndVariable))
        QuorvelApp::CleanUp();
    else
        wxApp::CleanUp();
}

bool TestApp::RunProgram()
{
    return QuorvelApp::OnInit();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "cannot start the test application (no display?)\n");
        return 1;
    }
    // The program's start-up runs more than once here; its repeated image
    // handlers are only worth a debug message.
    wxLog::SetLogLevel(wxLOG_Info);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
