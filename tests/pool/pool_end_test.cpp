// Nothing of the pool outlives the program: not when it closes the control
// socket, not when it is killed.
#include <csignal>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

constexpr int kProcesses = 3;

TEST(PoolEnd, ClosingTheControlSocketEndsTheKeeperAndEveryProcess)
{
    TempFolder scripts;
    Keeper keeper(kProcesses, TestIniFolder().Path());
    std::vector<pid_t> pids = {keeper.pid()};
    for (const ServingProcess& process : keeper.processes())
    {
        pids.push_back(process.pid);
    }
    // One of them in the middle of a run.
    ASSERT_TRUE(pool::SendJob(
        keeper.processes()[0].channel,
        ScriptJob(scripts.Write("sleeps.php", "<?php sleep(30);"), scripts.Path()).asJob()));

    EXPECT_TRUE(keeper.closeControl(Milliseconds(5000)));
    EXPECT_TRUE(AwaitGone(pids, Milliseconds(5000)));
}

// A stand-in for the program: it starts the keeper, writes the pids of the
// keeper and its processes to `report`, and waits to be killed.
[[noreturn]] void holdAPool(int report)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    {
        _exit(1);
    }
    const pid_t keeper = SpawnKeeper(ends[1], kProcesses, TestIniFolder().Path());
    std::vector<pid_t> pids = {keeper};
    while (static_cast<int>(pids.size()) <= kProcesses)
    {
        pool::ControlNote note;
        if (!pool::ReceiveNote(ends[0], note))
        {
            _exit(1);
        }
        if (note.kind == pool::Note::ProcessReady)
        {
            pids.push_back(note.pid);
        }
    }
    const auto bytes = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
    if (write(report, pids.data(), static_cast<std::size_t>(bytes)) != bytes)
    {
        _exit(1);
    }
    for (;;)
    {
        pause();
    }
}

TEST(PoolEnd, KillingTheProgramEndsTheKeeperAndEveryProcess)
{
    TestIniFolder(); // made before the fork, removed by this process alone
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0)
    {
        close(report[0]);
        holdAPool(report[1]);
    }
    close(report[1]);
    std::vector<pid_t> pids(kProcesses + 1);
    const auto expected = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
    const ssize_t got = read(report[0], pids.data(), pids.size() * sizeof(pid_t));
    close(report[0]);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);

    ASSERT_EQ(got, expected);
    EXPECT_TRUE(AwaitGone(pids, Milliseconds(5000)));
}

} // namespace
