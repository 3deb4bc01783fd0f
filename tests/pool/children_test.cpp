// Children a script starts and leaves are reaped: direct ones by their
// serving process between runs, orphaned ones by the keeper. A script still
// waits for its own children itself.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

TEST(PoolChildren, LeftChildrenAreReapedAndProcCloseStillGetsTheStatus)
{
    TempFolder scripts;
    Keeper keeper(1, TestIniFolder().Path());
    const std::string script = scripts.Write(
        "children.php",
        "<?php $left = proc_open(['sleep', '0.3'], [], $pipes);"
        " echo proc_get_status($left)['pid'], ' ';"
        " echo trim(shell_exec('sleep 0.3 > /dev/null 2>&1 & echo $!')), ' ';"
        " $waited = proc_open('exit 7', [], $pipes); usleep(100000); echo proc_close($waited);");

    const Answer answer = RunJob(keeper.processes()[0].channel, ScriptJob(script, scripts.Path()));

    ASSERT_TRUE(answer.ended);
    const std::string output = answer.output();
    std::istringstream body(output.substr(output.find("\r\n\r\n") + 4));
    pid_t direct = 0;
    pid_t orphan = 0;
    int closedStatus = -1;
    body >> direct >> orphan >> closedStatus;
    ASSERT_GT(direct, 0) << output;
    ASSERT_GT(orphan, 0) << output;
    EXPECT_EQ(closedStatus, 7);
    EXPECT_TRUE(AwaitReaped({direct, orphan}, Milliseconds(4000)));
}

} // namespace
