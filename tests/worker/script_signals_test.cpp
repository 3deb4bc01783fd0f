// A script that signals its whole process group (directly, or through a
// shell's cleanup idiom) ends its own process and its own children only:
// the keeper and the other processes serve on.

#include <unistd.h>

#include <set>
#include <string>

#include "process_table.h"
#include "service_fixture.h"
#include "tag_mask.h"

namespace
{
using ScriptSignalsTest = ServiceTest;
} // namespace

TEST_F(ScriptSignalsTest, SignallingItsGroupReachesNeitherTheKeeperNorTheOtherProcesses)
{
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"posix_kill of group 0", "<?php posix_kill(0, SIGTERM); sleep(5); echo 'survived';"},
        {"a shell's cleanup trap",
         "<?php shell_exec(\"bash -c 'trap \\\"kill 0\\\" EXIT; sleep 0.2 & wait'\");"
         " sleep(5); echo 'survived';"},
    };
    const std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(Options(2));
    const pid_t keeper = KeeperWith(before, 2);
    ASSERT_NE(keeper, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::set<pid_t> processes = LiveChildren(keeper);
        const std::string name = std::string("group-") + std::to_string(&c - cases) + ".php";
        m_root.Write(name, c.script);

        EXPECT_EQ(MaskTags(Exchange("GET /" + name + " HTTP/1.1\r\nConnection: close\r\n\r\n")),
                  ClosingStatus(500, "Server Error - Script ended abnormally"));

        EXPECT_TRUE(StillRuns(keeper));
        // The other process was not touched; the one that ran the script is
        // replaced.
        ASSERT_TRUE(WaitUntil([&] { return LiveChildren(keeper).size() == 2; }, kProcessWait));
        const std::set<pid_t> after = LiveChildren(keeper);
        std::size_t kept = 0;
        for (const pid_t pid : processes)
            kept += after.count(pid);
        EXPECT_EQ(kept, 1u);
        const std::string answer = Exchange("GET /pid.php HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(after.count(std::stoi(Body(answer))), 1u) << answer;
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return m_log.Text().find("Script failed: its process ended abnormally: signal 15"
                                     " (Terminated)\n") != std::string::npos;
        },
        kProcessWait))
        << m_log.Text();
    EXPECT_EQ(m_log.Text().find("PHP processes lost"), std::string::npos) << m_log.Text();
}
