// No process of the pool outlives the program: after Exit, idle or with a
// script running, and when the program is killed while a script runs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/filepicker.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"
#include "process_table.h"
#include "test_app.h"

namespace
{
const char* const kChildTest = "PoolEndChild.DISABLED_StartsThePoolThenEnds";
// How the child ends: "exit", "exit-busy" or "kill-busy" ("busy": with a
// script running; "kill": it waits to be killed).
const char* const kEndVariable = "QUORVEL_TEST_POOL_END";
// In the home folder: the pool's processes as the child saw them, one id a
// line, and the mark the running script leaves.
const char* const kProcessesFile = "pool-processes";
const char* const kRunningMark = "script-running";
constexpr int kServingProcesses = 2;
// What the library makes of OnInit returning false.
constexpr int kProgramStatus = 255;
constexpr auto kWaitLimit = std::chrono::seconds(30);

bool WaitFor(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
}

// Runs only in the child process started below: the program's real start-up,
// Start with two serving processes, a script running if asked, the pool's
// processes written down, then Exit or a wait for the kill.
TEST(PoolEndChild, DISABLED_StartsThePoolThenEnds)
{
    const std::string end = std::getenv(kEndVariable);
    const std::string home = std::getenv("HOME");
    RunProgram([&](WebServerMain& window) {
        const WebServerMainProbe probe(window);
        probe.DocRootPicker()->SetPath(home);
        probe.PortText()->SetValue("0");
        probe.PhpProcessesSpin()->SetValue(kServingProcesses);
        wxCommandEvent start(wxEVT_BUTTON, ID_START_BUTTON);
        window.GetEventHandler()->ProcessEvent(start);
        ASSERT_TRUE(window.GetService().Running());
        // The keeper and its serving processes.
        ASSERT_TRUE(PumpUntil([] {
            return LiveDescendants(getpid()).size() == 1 + kServingProcesses;
        }));
        if (end != "exit")
        {
            static LoopbackClient* busy = new LoopbackClient(
                window.GetService().Port(), "GET /sleep.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
            (void)busy;
            const std::string mark = home + "/" + kRunningMark;
            ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(mark); }));
        }
        {
            std::ofstream list(home + "/" + kProcessesFile + ".new");
            for (const ProcessEntry& process : LiveDescendants(getpid()))
                list << process.pid << "\n";
        }
        std::filesystem::rename(home + "/" + kProcessesFile + ".new", home + "/" + kProcessesFile);
        if (end != "kill-busy")
        {
            wxCommandEvent exit(wxEVT_BUTTON, ID_EXIT_BUTTON);
            window.GetEventHandler()->ProcessEvent(exit);
        }
    });
}

TEST_F(HomeFolderTest, NoPoolProcessOutlivesTheProgram)
{
    struct Case
    {
        const char* end;
        bool killed;
        int status; // the exit status, when not killed
    };
    const Case cases[] = {
        {"kill-busy", true, 0},
        // The program ends without waiting for the running script's worker.
        {"exit-busy", false, kProgramStatus},
        // Nothing runs: the child goes on to end as a test program whose
        // test passed.
        {"exit", false, 0},
    };
    std::ofstream(Home() + "/sleep.php")
        << "<?php touch(__DIR__ . '/" << kRunningMark << "'); sleep(60);";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.end);
        std::filesystem::remove(Home() + "/" + kProcessesFile);
        std::filesystem::remove(Home() + "/" + kRunningMark);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
        {
            setenv(kProgramEndVariable, "1", 1);
            setenv(kEndVariable, c.end, 1);
            const std::string filter = std::string("--gtest_filter=") + kChildTest;
            execl("/proc/self/exe", "app_tests", filter.c_str(), "--gtest_also_run_disabled_tests",
                  static_cast<char*>(nullptr));
            _exit(127);
        }

        int status = 0;
        bool ended = false;
        const bool listed = WaitFor([&] {
            ended = ended || waitpid(child, &status, WNOHANG) == child;
            return ended || std::filesystem::exists(Home() + "/" + kProcessesFile);
        });
        std::vector<pid_t> pool;
        std::ifstream list(Home() + "/" + kProcessesFile);
        for (pid_t pid; list >> pid;)
            pool.push_back(pid);
        if (!ended)
        {
            if (!listed || c.killed)
                kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_EQ(pool.size(), 1u + kServingProcesses) << "the child saw no pool";
        if (c.killed)
        {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        else
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status;
        }
        for (const pid_t pid : pool)
            EXPECT_TRUE(WaitFor([&] { return !StillRuns(pid); }))
                << "process " << pid << " of the pool still runs";
    }
}
