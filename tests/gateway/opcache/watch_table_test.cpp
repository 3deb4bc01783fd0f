// The watches' table is shared by the processes forked after it was made:
// one that dies holding its lock must leave the others neither locked out
// nor acting on a half-changed table.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "opcache/watch_table.h"

namespace {

TEST(GatewayWatchTable, HolderThatDiesLeavesAnEmptiedTableAndALossOfTrack)
{
    ASSERT_TRUE(watch_table::create());
    ASSERT_TRUE(watch_table::lock());
    ASSERT_TRUE(watch_table::add("/site", watch_table::kFolder, 7));
    const std::uint64_t before = watch_table::generation();
    watch_table::unlock();

    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Ends halfway through a change, the lock still held.
        if (watch_table::lock()) {
            watch_table::add("/site/half", watch_table::kFolder, 8);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);

    EXPECT_FALSE(watch_table::lock()) << "a dead holder's lock is a loss of track";
    EXPECT_FALSE(watch_table::has("/site", watch_table::kFolder));
    EXPECT_FALSE(watch_table::has("/site/half", watch_table::kFolder));
    EXPECT_GT(watch_table::generation(), before);
    EXPECT_TRUE(watch_table::possible()) << "watching starts over";
    watch_table::unlock();

    ASSERT_TRUE(watch_table::lock());
    EXPECT_TRUE(watch_table::add("/site", watch_table::kFolder, 9));
    EXPECT_TRUE(watch_table::has("/site", watch_table::kFolder));
    watch_table::unlock();
    watch_table::destroy();
}

} // namespace
