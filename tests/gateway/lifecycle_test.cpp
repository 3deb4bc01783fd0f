// The engine's end when the program ends: after its requests, and while a
// script still runs on another thread (the caller need not wait for it).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// One run of the test: the name shown by SCOPED_TRACE, and whether a detached thread is still
// inside a script when the child calls std::exit.
struct EndCase
{
    const char* name;
    bool scriptStillRunning;
};

// Status of a child that exits at once; anything else tells what went wrong.
constexpr int kChildEndedWell = 0;
// Failure statuses are set with _exit, which skips exit handlers, so the status reaches the parent
// even if the engine's end would go wrong.
constexpr int kChildRequestFailed = 3;
constexpr int kChildScriptNeverStarted = 4;

TEST(GatewayProgramEnd, EndsWithItsOwnStatus)
{
    const EndCase cases[] = {
        {"after its requests", false},
        {"while a script runs on another thread", true},
    };
    for (const EndCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const std::string started = folder.Path() + "/started";
        const std::string quick = folder.write("<?php echo 'done';");
        const std::string slow = folder.write(
            "<?php file_put_contents($_GET['flag'], ''); for ($a = []; ; $a[] = str_repeat('x', 100)) { if (count($a) > 1000) { $a = []; } }");

        // The child's exit ends a process of its own, so the parent can see whether the engine's
        // end at program exit finished with the child's status or with a signal.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
        {
            if (run(Request(quick, folder.Path())).body != "done")
            {
                _exit(kChildRequestFailed);
            }
            if (c.scriptStillRunning)
            {
                // The slow script first writes the flag file named in its query, then loops
                // forever filling and emptying an array, so it is surely still running when the
                // child exits.
                std::thread([&] {
                    Request request(slow, folder.Path());
                    request.set("QUERY_STRING", "flag=" + started);
                    run(request);
                }).detach();
                // Polls every 10 ms, at most 500 times (about 5 s), for the flag that shows the
                // script has started.
                for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (!std::filesystem::exists(started))
                {
                    _exit(kChildScriptNeverStarted);
                }
            }
            // std::exit, unlike _exit, runs exit handlers and static destructors, which is where
            // the engine's end is exercised.
            std::exit(kChildEndedWell);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WTERMSIG is only meaningful when the child was ended by a signal, which is exactly when
        // this assertion fails.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kChildEndedWell);
    }
}

} // namespace
