// Scripts that end their process or run out of time: what the channel
// shows, what the keeper notes, and that the next job is served.
#include <csignal>
#include <cstring>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

// How a case's run must show on the channel: an End marked failed, an End not marked failed after
// a long sleep, or the channel closing with no End while the keeper replaces the process.
enum class Shown
{
    EndWithFailure,
    EndAfterSleep,
    Close
};

struct CrashCase
{
    const char* name;
    std::string script;
    Shown shown;
    int signal;           // what ended the process, for Close
    std::string inAnswer; // in the output or the failure, for End
    Milliseconds atLeast; // before the answer or close
};

// The wait status as text for failure messages: the signal's name when a signal ended the process,
// the exit status otherwise.
std::string describe(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
    {
        return std::string("signal ") + strsignal(WTERMSIG(waitStatus));
    }
    return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

TEST(PoolCrashes, EachKindIsShownAndTheNextJobIsServed)
{
    // atLeast is the least time before the answer or close, and each run must also finish within
    // 5000 ms after it. So 10900 bounds how soon a sleep past a one-second limit is cut off, and
    // 11900 how long an unlimited 12-second sleep is left running.
    const CrashCase cases[] = {
        {"recursion through an internal function overflows the stack",
         "<?php function f($x) { return array_map('f', [$x]); } f(1);", Shown::Close, SIGSEGV, "",
         Milliseconds(0)},
        {"abort", "<?php echo 'before'; posix_kill(getmypid(), SIGABRT); sleep(5);", Shown::Close,
         SIGABRT, "", Milliseconds(0)},
        {"exit inside output buffering", "<?php ob_start(); echo 'kept in the buffer'; exit(3);",
         Shown::EndWithFailure, 0, "kept in the buffer", Milliseconds(0)},
        {"CPU time limit",
         "<?php set_time_limit(1); $end = microtime(true) + 60; while (microtime(true) < $end) { }",
         Shown::EndWithFailure, 0, "Maximum execution time of 1 second exceeded",
         Milliseconds(900)},
        {"sleeping past its limit and the margin", "<?php set_time_limit(1); sleep(60);",
         Shown::Close, SIGKILL, "", Milliseconds(10900)},
        {"no limit after a small one: never ended by the watchdog",
         "<?php set_time_limit(1); set_time_limit(0); sleep(12); echo 'slept';",
         Shown::EndAfterSleep, 0, "slept", Milliseconds(11900)},
    };
    TempFolder scripts;
    Keeper keeper(2, TestIniFolder().Path());
    int number = 0;
    for (const CrashCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Slot 0 is read again on each pass because a Close case leaves a replacement process
        // there.
        const ServingProcess process = keeper.processes()[0];
        const std::string path =
            scripts.Write("crash" + std::to_string(number++) + ".php", c.script);

        const Answer answer = RunJob(process.channel, ScriptJob(path, scripts.Path()));

        EXPECT_GE(answer.after, c.atLeast);
        EXPECT_LT(answer.after, c.atLeast + Milliseconds(5000));
        if (c.shown == Shown::Close)
        {
            EXPECT_FALSE(answer.ended) << answer.output();
            int waitStatus = 0;
            // The keeper must reap the old pid and start its replacement within ten seconds, and
            // the wait status it hands back shows which signal ended it.
            ASSERT_TRUE(keeper.awaitReplacement(process.pid, waitStatus, Milliseconds(10000)));
            EXPECT_TRUE(WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == c.signal)
                << describe(waitStatus);
        }
        else
        {
            ASSERT_TRUE(answer.ended);
            // The expected text may be in the output or in the failure, so both are searched,
            // joined by a bar.
            const std::string shown = answer.output() + "|" + answer.outcome.failure;
            EXPECT_NE(shown.find(c.inAnswer), std::string::npos) << shown;
            EXPECT_EQ(answer.outcome.failed, c.shown == Shown::EndWithFailure);
            pool::ControlNote note;
            // No note may arrive within 300 ms after a run that ended with an End.
            EXPECT_FALSE(keeper.nextNote(note, Milliseconds(300))) << "a note came";
        }

        // Whichever process now holds slot 0 must serve a plain script with status 0 and its body
        // right after the head.
        const ServingProcess next = keeper.processes()[0];
        const Answer served =
            RunJob(next.channel,
                   ScriptJob(scripts.Write("next.php", "<?php echo 'next';"), scripts.Path()));
        ASSERT_TRUE(served.ended);
        EXPECT_EQ(served.outcome.status, 0);
        EXPECT_NE(served.output().find("\r\n\r\nnext"), std::string::npos) << served.output();
    }
}

} // namespace
