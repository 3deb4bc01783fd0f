// Runs the window tests inside a real application object, without its main
// loop: each test drives the event loop itself.

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "test_app.h"
#include "worker/connection/request_handler.h"

namespace
{
// How long the end of the test program waits for workers still answering.
constexpr int kWorkerEndMilliseconds = 5000;
constexpr int kWorkerEndStepMilliseconds = 10;
}

bool TestApp::OnInit()
{
    // The program's own start-up runs the window modally; tests call it
    // through RunProgram when they want it.
    return true;
}

void TestApp::CleanUp()
{
    if (std::getenv(kProgramEndVariable))
        QuorvelApp::CleanUp();
    else
    {
        wxApp::CleanUp();
        CRequestHandler::EndIdleWorkers();
        // A worker still answering (a test may close the window under one)
        // ends on its own, and may be the last holder of a script pool,
        // which it then ends too: the test program must not end under it.
        for (int waited = 0; CRequestHandler::Running() > 0 && waited < kWorkerEndMilliseconds;
             waited += kWorkerEndStepMilliseconds)
            wxMilliSleep(kWorkerEndStepMilliseconds);
    }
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
