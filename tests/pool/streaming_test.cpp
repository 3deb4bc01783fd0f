// Output on its way while the script runs, scripts side by side, and a
// program that leaves in the middle of an answer.
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

// PHP's own output buffer (output_buffering in php.ini) is ended first, so
// that what the script echoes reaches the library as it is written.
constexpr const char* kUnbuffered = "<?php while (ob_get_level()) { ob_end_flush(); } ";

class PoolStreaming : public testing::Test
{
protected:
    TempFolder scripts;
    Keeper keeper{2, TestIniFolder().Path()};

    ScriptJob job(const std::string& name, const std::string& script)
    {
        return ScriptJob(scripts.Write(name, script), scripts.Path());
    }
};

TEST_F(PoolStreaming, FlushedPiecesArriveInOrderAsTheyAreWritten)
{
    const Answer answer = RunJob(
        keeper.processes()[0].channel,
        job("flushes.php", std::string(kUnbuffered) +
                               "header('X-Streamed: yes');"
                               " for ($i = 1; $i <= 3; $i++) { echo \"piece $i\\n\"; flush();"
                               " usleep(300000); } echo 'last';"));

    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.outcome.status, 0);
    ASSERT_EQ(answer.pieces.size(), 3u);
    const std::string& first = answer.pieces[0].bytes;
    EXPECT_NE(first.find("X-Streamed: yes\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.find("\r\n\r\n")), "\r\n\r\npiece 1\n")
        << "the whole head in the first piece";
    EXPECT_EQ(answer.pieces[1].bytes, "piece 2\n");
    EXPECT_EQ(answer.pieces[2].bytes, "piece 3\n");
    EXPECT_EQ(answer.outcome.output, "last");
    // Each piece a pause after the one before, the end a pause after the last.
    EXPECT_LT(answer.pieces[0].after, Milliseconds(1500));
    EXPECT_GE(answer.pieces[1].after - answer.pieces[0].after, Milliseconds(150));
    EXPECT_GE(answer.pieces[2].after - answer.pieces[1].after, Milliseconds(150));
    EXPECT_GE(answer.after - answer.pieces[2].after, Milliseconds(150));
}

// Without a flush, output goes on once enough of it waits.
TEST_F(PoolStreaming, LongOutputGoesOnBeforeTheScriptEnds)
{
    const Answer answer =
        RunJob(keeper.processes()[1].channel,
               job("long.php", "<?php for ($i = 0; $i < 200; $i++) { echo str_repeat('x', 1024); }"
                               " echo str_repeat('y', 300000); usleep(500000); echo 'tail';"));

    ASSERT_TRUE(answer.ended);
    ASSERT_GE(answer.pieces.size(), 2u);
    EXPECT_NE(answer.pieces[0].bytes.find("\r\n\r\n"), std::string::npos)
        << "the head in the first piece";
    EXPECT_GE(answer.after - answer.pieces.back().after, Milliseconds(400));
    const std::string output = answer.output();
    const std::string body = output.substr(output.find("\r\n\r\n") + 4);
    EXPECT_TRUE(body == std::string(200 * 1024, 'x') + std::string(300000, 'y') + "tail")
        << body.size();
}

TEST_F(PoolStreaming, TwoSlowScriptsRunSideBySide)
{
    const ScriptJob slow = job("slow.php", "<?php usleep(1500000); echo getmypid();");
    Answer answers[2];
    const Clock::time_point start = Clock::now();
    std::thread other([&] { answers[1] = RunJob(keeper.processes()[1].channel, slow); });
    answers[0] = RunJob(keeper.processes()[0].channel, slow);
    other.join();
    const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);

    EXPECT_TRUE(answers[0].ended && answers[1].ended);
    EXPECT_LT(took, Milliseconds(2600)) << "the two took about as long as one";
    EXPECT_NE(answers[0].output(), answers[1].output()) << "each ran in its own process";
}

// A script's time limit counts its own process's CPU time, whatever runs
// beside it.
TEST_F(PoolStreaming, WorkUnderItsLimitFinishesBesideABusyProcess)
{
    const ScriptJob busy =
        job("busy.php", "<?php $end = microtime(true) + 4; while (microtime(true) < $end) { }");
    const ScriptJob work = job("work.php", "<?php set_time_limit(2); $end = microtime(true) + 1.5;"
                                           " while (microtime(true) < $end) { } echo 'done';");
    Answer busyAnswer;
    std::thread other([&] { busyAnswer = RunJob(keeper.processes()[1].channel, busy); });
    std::this_thread::sleep_for(Milliseconds(200));
    const Answer worked = RunJob(keeper.processes()[0].channel, work);
    other.join();

    ASSERT_TRUE(worked.ended);
    EXPECT_EQ(worked.outcome.status, 0) << worked.outcome.failure;
    EXPECT_EQ(worked.outcome.output.substr(worked.outcome.output.size() - 4), "done");
    EXPECT_TRUE(busyAnswer.ended);
}

// The program closes the channel of an answer whose client left: the
// process ends at its next write and another takes its place.
TEST_F(PoolStreaming, ProcessWhoseChannelIsClosedMidAnswerIsReplaced)
{
    const ServingProcess process = keeper.processes()[0];
    const std::string marker = scripts.Path() + "/went-on.txt";
    ASSERT_TRUE(pool::SendJob(
        process.channel,
        job("endless.php", std::string(kUnbuffered) +
                               "for ($i = 0; $i < 100; $i++) { echo \"$i\\n\"; flush();"
                               " usleep(100000); } file_put_contents('" +
                               marker + "', 'x');")
            .asJob()));
    pool::ChannelReader reader(process.channel);
    std::string piece;
    pool::Outcome outcome;
    ASSERT_EQ(pool::ReceiveAnswer(reader, piece, outcome), pool::Arrival::Output);
    keeper.abandon(process.pid);

    int waitStatus = -1;
    ASSERT_TRUE(keeper.awaitReplacement(process.pid, waitStatus, Milliseconds(5000)));
    EXPECT_TRUE(WIFEXITED(waitStatus)) << waitStatus;
    EXPECT_FALSE(std::ifstream(marker).good()) << "the script ended with its client";
    const Answer next =
        RunJob(keeper.processes()[0].channel, job("after.php", "<?php echo 'served';"));
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(next.outcome.output.substr(next.outcome.output.size() - 6), "served");
}

} // namespace
