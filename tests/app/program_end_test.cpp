// The program's end while a worker is still answering: the settings are
// saved and the process ends with the program's status, without waiting for
// the worker and without a crash in the tear-down behind it.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"
#include "test_app.h"
#include "worker/connection/serving_threads.h"

namespace
{
const char* const kChildTest = "ProgramEndChild.DISABLED_EndsWhileAThreadWaitsForARequestBody";
// What the library makes of OnInit returning false.
const int kProgramStatus = 255;
}

// Runs only in the child process started below: starts the service, leaves a
// client connected whose request's body never comes, and presses Exit.
TEST(ProgramEndChild, DISABLED_EndsWhileAThreadWaitsForARequestBody)
{
    RunProgram([](WebServerMain& window) {
        const WebServerMainProbe probe(window);
        probe.PortText()->SetValue("0");
        wxCommandEvent start(wxEVT_BUTTON, ID_START_BUTTON);
        window.GetEventHandler()->ProcessEvent(start);
        // Connected, the head sent and the body begun, then silent until the
        // process is gone: a thread waits for the rest.
        static LoopbackClient* busy =
            new LoopbackClient(window.GetService().Port(),
                               "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9\r\n\r\nbody", "never sent");
        (void)busy;
        const std::shared_ptr<const ServingThreads> threads = window.GetService().Threads();
        ASSERT_TRUE(PumpUntil([&] { return threads->Serving() > 0; }));
        wxCommandEvent exit(wxEVT_BUTTON, ID_EXIT_BUTTON);
        window.GetEventHandler()->ProcessEvent(exit);
    });
}

TEST_F(HomeFolderTest, ProgramEndsWithItsStatusWhileAWorkerIsStillAnswering)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        setenv(kProgramEndVariable, "1", 1);
        const std::string filter = std::string("--gtest_filter=") + kChildTest;
        execl("/proc/self/exe", "app_tests", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kProgramStatus);
    EXPECT_NE(StoredSettings().find("QuorvelWebServerPort=0\n"), std::string::npos)
        << StoredSettings();
}
