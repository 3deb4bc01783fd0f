// The pause before a slot's next process: only for a process that ended
// right after its start without finishing a run (it may be unable to start
// at all), and only that slot waits while the others serve. A process that
// finished runs and then crashes under a script is replaced at once.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

constexpr Milliseconds kNoteWait{10000};

TEST(PoolSlotPause, OnlyAProcessEndedBeforeFinishingARunPausesItsSlotAlone)
{
    TempFolder scripts;
    Keeper keeper(2, TestIniFolder().Path());
    const ScriptJob fine(scripts.Write("fine.php", "<?php echo 'fine';"), scripts.Path());
    const ScriptJob crash(scripts.Write("crash.php", "<?php posix_kill(getmypid(), SIGSEGV);"),
                          scripts.Path());
    // Runs the steps on the slot's process, then waits for its end: the pause
    // the keeper sets before the slot's next process, -1 for no end.
    const auto pauseAfter = [&](int slot, const std::vector<const ScriptJob*>& steps,
                                bool thenKill) {
        const ServingProcess process = keeper.processes()[static_cast<std::size_t>(slot)];
        for (const ScriptJob* step : steps)
        {
            RunJob(process.channel, *step);
        }
        if (thenKill)
        {
            kill(process.pid, SIGKILL);
        }
        pool::ControlNote ended;
        return keeper.awaitEnd(process.pid, ended, kNoteWait) ? ended.pause : -1;
    };

    struct Step
    {
        const char* name;
        int slot;
        std::vector<const ScriptJob*> jobs;
        bool thenKill;
        int pause;
    };
    const auto take = [&](const Step& step) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(pauseAfter(step.slot, step.jobs, step.thenKill), step.pause);
    };
    const auto replaced = [&](int slot) {
        return keeper.awaitReady(keeper.processes()[static_cast<std::size_t>(slot)].pid, kNoteWait);
    };
    // Each right after the start of the process it kills.
    const Step startsThatFail[] = {
        {"killed before any run", 1, {}, true, 100},
        {"its replacement too", 1, {}, true, 200},
        {"and the next", 1, {}, true, 400},
    };
    for (const Step& step : startsThatFail)
    {
        take(step);
        ASSERT_TRUE(replaced(step.slot)) << step.name;
    }

    // While the second slot waits, the first serves.
    take({"killed before any run once more", 1, {}, true, 800});
    const Answer served = RunJob(keeper.processes()[0].channel, fine);
    ASSERT_TRUE(served.ended);
    EXPECT_NE(served.output().find("\r\n\r\nfine"), std::string::npos) << served.output();
    pool::ControlNote early;
    EXPECT_FALSE(keeper.nextNote(early, Milliseconds(0))) << "the paused slot did not wait";
    ASSERT_TRUE(replaced(1));

    const Step crashes[] = {
        {"a crash after a finished run", 0, {&fine, &crash}, false, 0},
        {"another one in the replacement", 0, {&fine, &crash}, false, 0},
        {"a crash in the first run", 0, {&crash}, false, 100},
        {"a crash after a finished run again", 0, {&fine, &crash}, false, 0},
    };
    for (const Step& step : crashes)
    {
        take(step);
        ASSERT_TRUE(replaced(step.slot)) << step.name;
    }
}

} // namespace
