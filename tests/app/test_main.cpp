// Runs the window tests inside a real application object, without its main
// loop: each test drives the event loop itself.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "test_app.h"

namespace
{
// Xvfb resets itself whenever its last client leaves (unless it was started
// with -noreset), and drops a connection that arrives meanwhile: with test
// programs starting and ending side by side, one may come just then. It
// starts again, a few times at most, a moment later.
const char* const kStartTriesVariable = "QUORVEL_TEST_START_TRIES";
constexpr int kStartTries = 5;
constexpr auto kStartRetryPause = std::chrono::milliseconds(200);

// Starts this test program again with `arguments`, unless it has been
// tried often enough; returns only then.
void StartAgain(std::vector<char*>& arguments)
{
    const char* tried = std::getenv(kStartTriesVariable);
    const int tries = tried ? std::atoi(tried) : 1;
    if (tries >= kStartTries)
        return;
    setenv(kStartTriesVariable, std::to_string(tries + 1).c_str(), 1);
    std::this_thread::sleep_for(kStartRetryPause);
    execv("/proc/self/exe", arguments.data());
}
} // namespace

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
    // As given: the test library and the window library take theirs out.
    std::vector<char*> arguments(argv, argv + argc + 1);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new TestApp);
    // Until the application runs, what the library says goes to standard
    // error: a start that fails says why.
    wxLog* const appLog = wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        StartAgain(arguments);
        fprintf(stderr, "cannot start the test application (no display?)\n");
        return 1;
    }
    // Programs this one starts count their own tries.
    unsetenv(kStartTriesVariable);
    delete wxLog::SetActiveTarget(appLog);
    // The program's start-up runs more than once here; its repeated image
    // handlers are only worth a debug message.
    wxLog::SetLogLevel(wxLOG_Info);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
