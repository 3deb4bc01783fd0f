// Nothing of the pool outlives the program, nor anything its scripts left:
// not when it closes the control socket, not when it is killed.
#include <csignal>
#include <sstream>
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

// A script that leaves children of each kind and prints their pids: one in
// a shell's background, one in a session of its own, one forked by PHP.
const char* const kLeavesChildren =
    "<?php $background = (int) shell_exec('sleep 30 > /dev/null 2>&1 & echo $!');"
    " $ownSession = (int) shell_exec('setsid sleep 30 > /dev/null 2>&1 & echo $!');"
    " $forked = pcntl_fork(); if ($forked === 0) { sleep(30); exit; }"
    " echo $background, ' ', $ownSession, ' ', $forked;";
constexpr int kLeftChildren = 3;
constexpr std::size_t kReported = 1 + kProcesses + kLeftChildren;

// A stand-in for the program: it starts the keeper, runs `leaving` (which
// prints the pids of the children it leaves) in one process and a long
// script in another, writes the pids of the keeper, its processes and those
// children to `report`, closes the control socket if asked, and waits to be
// killed.
[[noreturn]] void holdAPool(int report, const ScriptJob& leaving, const ScriptJob& sleeping,
                            bool closeControl)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    {
        _exit(1);
    }
    const pid_t keeper = SpawnKeeper(ends[1], kProcesses, TestIniFolder().Path());
    std::vector<pid_t> pids = {keeper};
    std::vector<int> channels;
    while (static_cast<int>(channels.size()) < kProcesses)
    {
        pool::ControlNote note;
        if (!pool::ReceiveNote(ends[0], note))
        {
            _exit(1);
        }
        if (note.kind == pool::Note::ProcessReady)
        {
            pids.push_back(note.pid);
            channels.push_back(note.channel);
        }
    }
    const Answer answer = RunJob(channels[0], leaving);
    const std::string output = answer.output();
    std::istringstream body(output.substr(output.find("\r\n\r\n") + 4));
    for (pid_t child = 0; body >> child;)
    {
        pids.push_back(child);
    }
    if (!pool::SendJob(channels[1], sleeping.asJob()))
    {
        _exit(1);
    }
    const auto bytes = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
    if (write(report, pids.data(), static_cast<std::size_t>(bytes)) != bytes)
    {
        _exit(1);
    }
    if (closeControl)
    {
        close(ends[0]);
    }
    for (;;)
    {
        pause();
    }
}

// The keeper, its processes (one of them in a run) and every child their
// scripts left end with the program, whichever way it ends.
TEST(PoolEnd, NothingOfThePoolOutlivesTheProgram)
{
    struct Case
    {
        const char* name;
        bool closeControl; // otherwise the program is killed
    };
    const Case cases[] = {
        {"the program closes the control socket", true},
        {"the program is killed", false},
    };
    TestIniFolder(); // made before the fork, removed by this process alone
    TempFolder scripts;
    const ScriptJob leaving(scripts.Write("leaves.php", kLeavesChildren), scripts.Path());
    const ScriptJob sleeping(scripts.Write("sleeps.php", "<?php sleep(30);"), scripts.Path());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0)
        {
            close(report[0]);
            holdAPool(report[1], leaving, sleeping, c.closeControl);
        }
        close(report[1]);
        std::vector<pid_t> pids(kReported);
        const auto expected = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
        const ssize_t got = read(report[0], pids.data(), pids.size() * sizeof(pid_t));
        close(report[0]);
        if (!c.closeControl)
        {
            kill(program, SIGKILL);
        }

        EXPECT_EQ(got, expected);
        EXPECT_TRUE(AwaitGone(pids, Milliseconds(5000)));
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
}

} // namespace
