// One opcode cache for every serving process, and saved edits reaching the
// next request in each of them, also through a re-pointed link.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace
{

// The body of a job's answer.
std::string bodyOf(const Answer& answer)
{
    const std::string output = answer.output();
    const std::size_t end = output.find("\r\n\r\n");
    return end == std::string::npos ? output : output.substr(end + 4);
}

// Runs the script on one of the keeper's processes; the body it answered.
std::string runScript(const Keeper& keeper, std::size_t process, const std::string& path,
                      const std::string& root)
{
    const Answer answer = RunJob(keeper.processes()[process].channel, ScriptJob(path, root));
    EXPECT_TRUE(answer.ended) << path << " on process " << process;
    return bodyOf(answer);
}

class PoolCache : public testing::Test
{
protected:
    std::string runOn(std::size_t process, const std::string& path)
    {
        return runScript(keeper, process, path, scripts.Path());
    }

    TempFolder scripts;
    Keeper keeper{2, TestIniFolder().Path()};
};

TEST_F(PoolCache, ScriptCachedByOneProcessIsCachedForTheOther)
{
    // Older than the cache's update protection, so that it is kept.
    const std::string front =
        scripts.Write("front.php", "<?php require __DIR__ . '/part.php'; echo part();");
    const std::string part = scripts.Write("part.php", "<?php function part() { return 'part'; }");
    SetModificationTime(front, std::time(nullptr) - 10);
    SetModificationTime(part, std::time(nullptr) - 10);
    const std::string probe = scripts.Write(
        "probe.php",
        "<?php $scripts = array_keys(opcache_get_status(true)['scripts']);"
        " $ours = array_filter($scripts, fn($s) => dirname($s) === __DIR__ && basename($s) !== 'probe.php');"
        " sort($ours); echo implode(',', array_map('basename', $ours));");

    EXPECT_EQ(runOn(0, front), "part");

    EXPECT_EQ(runOn(1, probe), "front.php,part.php");
    EXPECT_EQ(runOn(0, probe), "front.php,part.php");
}

TEST_F(PoolCache, SavedEditsReachEveryProcess)
{
    const std::string front =
        scripts.Write("front.php", "<?php echo 'front 1|', require __DIR__ . '/part.php';");
    const std::string part = scripts.Write("part.php", "<?php return 'part 1';");
    const std::time_t now = std::time(nullptr);
    SetModificationTime(front, now - 20);
    SetModificationTime(part, now - 20);
    EXPECT_EQ(runOn(0, front), "front 1|part 1");

    // Same length, a later time: the edit of the included file, first seen
    // by a process that never ran the script.
    scripts.Write("part.php", "<?php return 'part 2';");
    SetModificationTime(part, now - 10);
    EXPECT_EQ(runOn(1, front), "front 1|part 2");
    EXPECT_EQ(runOn(0, front), "front 1|part 2");

    // Then the front script, saved as editors do: a new file renamed over it.
    const std::string saved =
        scripts.Write("front.tmp", "<?php echo 'front 2|', require __DIR__ . '/part.php';");
    SetModificationTime(saved, now - 5);
    ASSERT_EQ(std::rename(saved.c_str(), front.c_str()), 0);
    EXPECT_EQ(runOn(0, front), "front 2|part 2");
    EXPECT_EQ(runOn(1, front), "front 2|part 2");
}

// The engine keeps a link's target in its path cache for realpath_cache_ttl
// An edit made while every process is idle shows at once on each of them,
// whichever reads the watch event; also when the edit keeps the file's size
// and time, which only a watch can tell.
TEST(PoolCacheWatches, EditShowsAtOnceOnEveryProcess)
{
    TempFolder scripts;
    Keeper keeper{3, TestIniFolder().Path()};
    const std::string front =
        scripts.Write("front.php", "<?php echo require __DIR__ . '/part.php';");
    const std::string part = scripts.Write("part.php", "<?php return 'part 1';");
    const std::time_t old = std::time(nullptr) - 20;
    SetModificationTime(front, old);
    SetModificationTime(part, old);
    auto runOn = [&](std::size_t process) {
        return runScript(keeper, process, front, scripts.Path());
    };
    // Only the first process has run the script when the first edit comes.
    ASSERT_EQ(runOn(0), "part 1");
    const char* edits[] = {"part 2", "part 3", "part 4"};
    for (std::size_t round = 0; round < 3; ++round)
    {
        scripts.Write("part.php", std::string("<?php return '") + edits[round] + "';");
        SetModificationTime(part, old);
        // The next request goes to another process each time.
        for (std::size_t turn = 1; turn <= 3; ++turn)
        {
            const std::size_t process = (round + turn) % 3;
            EXPECT_EQ(runOn(process), edits[round]) << "process " << process;
        }
    }
}

// A watched folder removed and made again: its new files run, in every
// process, and its old ones are gone.
TEST(PoolCacheWatches, RemovedAndRemadeFolderServesItsNewFiles)
{
    TempFolder scripts;
    Keeper keeper{2, TestIniFolder().Path()};
    const std::string lib = scripts.Path() + "/lib";
    const std::string front = scripts.Write(
        "front.php",
        "<?php $part = @include __DIR__ . '/lib/part.php'; echo $part === false ? 'missing' : $part;");
    const std::time_t old = std::time(nullptr) - 20;
    SetModificationTime(front, old);
    auto runOn = [&](std::size_t process) {
        return runScript(keeper, process, front, scripts.Path());
    };
    for (const char* contents : {"first", "second"})
    {
        ASSERT_TRUE(std::filesystem::create_directory(lib));
        const std::string part =
            scripts.Write("lib/part.php", std::string("<?php return '") + contents + "';");
        SetModificationTime(part, old);
        // The first process alone runs the files before each change.
        EXPECT_EQ(runOn(0), contents);
        std::filesystem::remove_all(lib);
        EXPECT_EQ(runOn(1), "missing");
        EXPECT_EQ(runOn(0), "missing");
    }
}

// A process killed in the middle of a request: the others, and the one that
// replaces it, keep serving, with later edits seen.
TEST(PoolCacheWatches, ProcessKilledMidRequestLeavesTheOthersServingEdits)
{
    TempFolder scripts;
    Keeper keeper{2, TestIniFolder().Path()};
    const std::time_t old = std::time(nullptr) - 20;
    const std::string front =
        scripts.Write("front.php", "<?php echo require __DIR__ . '/part.php';");
    const std::string part = scripts.Write("part.php", "<?php return 'part 1';");
    const std::string slow = scripts.Write(
        "slow.php", "<?php require __DIR__ . '/part.php'; echo 'started'; flush(); sleep(30);");
    for (const std::string& path : {front, part, slow})
    {
        SetModificationTime(path, old);
    }
    auto runOn = [&](std::size_t process) {
        return runScript(keeper, process, front, scripts.Path());
    };
    ASSERT_EQ(runOn(0), "part 1");

    const ServingProcess victim = keeper.processes()[1];
    ASSERT_TRUE(pool::SendJob(victim.channel, ScriptJob(slow, scripts.Path()).asJob()));
    pool::ChannelReader victimReader(victim.channel);
    std::string piece;
    pool::Outcome outcome;
    ASSERT_EQ(pool::ReceiveAnswer(victimReader, piece, outcome), pool::Arrival::Output);
    ASSERT_EQ(kill(victim.pid, SIGKILL), 0);
    scripts.Write("part.php", "<?php return 'part 2';");
    SetModificationTime(part, old);
    EXPECT_EQ(runOn(0), "part 2");

    int waitStatus = 0;
    ASSERT_TRUE(keeper.awaitReplacement(victim.pid, waitStatus, Milliseconds(10000)));
    EXPECT_TRUE(WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL);
    // The replacement has run nothing when the next edit comes.
    scripts.Write("part.php", "<?php return 'part 3';");
    SetModificationTime(part, old);
    EXPECT_EQ(runOn(1), "part 3");
    EXPECT_EQ(runOn(0), "part 3");
}

// The engine keeps a link's target in its path cache for realpath_cache_ttl
// seconds (one in the tests' INI file): a re-pointed link reaches every
// process within about that time, as under PHP's own servers.
TEST_F(PoolCache, RepointedLinkReachesEveryProcessSoon)
{
    const std::string front = scripts.Write(
        "front.php",
        "<?php $part = @include __DIR__ . '/link.php'; echo $part === false ? 'missing' : $part;");
    const std::time_t old = std::time(nullptr) - 20;
    SetModificationTime(front, old);
    SetModificationTime(scripts.Write("a.php", "<?php return 'A';"), old);
    SetModificationTime(scripts.Write("b.php", "<?php return 'B';"), old);
    const std::string link = scripts.Path() + "/link.php";
    ASSERT_EQ(symlink("a.php", link.c_str()), 0);
    ASSERT_EQ(runOn(0, front), "A");
    ASSERT_EQ(runOn(1, front), "A");

    for (const char* target : {"b.php", "a.php"})
    {
        const std::string expected = target == std::string("b.php") ? "B" : "A";
        const std::string repointed = scripts.Path() + "/link.tmp";
        ASSERT_EQ(symlink(target, repointed.c_str()), 0);
        ASSERT_EQ(std::rename(repointed.c_str(), link.c_str()), 0);
        const Clock::time_point start = Clock::now();
        bool seen[2] = {false, false};
        while (!(seen[0] && seen[1]) && Clock::now() - start < Milliseconds(6000))
        {
            for (std::size_t process = 0; process < 2; ++process)
            {
                seen[process] = seen[process] || runOn(process, front) == expected;
            }
            usleep(100000);
        }
        EXPECT_TRUE(seen[0]) << "process 0 never ran " << expected;
        EXPECT_TRUE(seen[1]) << "process 1 never ran " << expected;
    }
}

} // namespace
