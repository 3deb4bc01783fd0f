// The bounded hand-over of log groups from workers to the window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log/log_entries.h"
#include "log/request_log.h"

namespace
{
// A group of `lines` lines that names itself, e.g. "g17 line 0\ng17 line 1\n".
std::string Group(int number, int lines)
{
    std::string group;
    for (int line = 0; line < lines; ++line)
        group += "g" + std::to_string(number) + " line " + std::to_string(line) + "\n";
    return group;
}
} // namespace

// More groups than the hand-over holds: the newest stay, whole and in
// order, the rest are counted, and what is held never exceeds the limits.
TEST(RequestLog, BurstKeepsTheNewestWholeGroupsAndCountsTheRest)
{
    struct Case
    {
        const char* name;
        std::size_t maxLines;
        std::size_t maxBytes;
        int groups;
        int linesPerGroup;
        std::size_t expectedKept;
    };
    const Case cases[] = {
        {"fits", 100, 100000, 30, 3, 30},
        {"line limit, groups of 3", 100, 100000, 5000, 3, 33},
        {"line limit, single lines", 1000, 1000000, 200000, 1, 1000},
        // The newest groups are 2 lines of 12 bytes each ("g999 line 0\n").
        {"byte limit", 100000, 260, 1000, 2, 10},
        {"one group over both limits stays", 2, 10, 3, 5, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RequestLog log(c.maxLines, c.maxBytes);
        int wakeUps = 0;
        log.Attach([&] { ++wakeUps; });
        for (int number = 0; number < c.groups; ++number)
            log.Post(Group(number, c.linesPerGroup));
        EXPECT_EQ(wakeUps, 1);

        const LogBatch batch = log.Take();
        ASSERT_EQ(batch.groups.size(), c.expectedKept);
        EXPECT_EQ(batch.skipped, c.groups - c.expectedKept);
        std::size_t lines = 0;
        std::size_t bytes = 0;
        for (std::size_t at = 0; at < batch.groups.size(); ++at)
        {
            const int number = c.groups - static_cast<int>(c.expectedKept) + static_cast<int>(at);
            EXPECT_EQ(batch.groups[at], Group(number, c.linesPerGroup));
            lines += c.linesPerGroup;
            bytes += batch.groups[at].size();
        }
        if (c.expectedKept > 1)
        {
            EXPECT_LE(lines, c.maxLines);
            EXPECT_LE(bytes, c.maxBytes);
        }
        EXPECT_TRUE(log.Take().Empty()) << "taken once";
        log.Detach();
    }
}

// The text form starts with the note on what was skipped; after a take the
// count starts again and the next post wakes the window again.
TEST(RequestLog, TakeAllStartsWithTheSkippedNote)
{
    RequestLog log(4, 1000);
    int wakeUps = 0;
    log.Attach([&] { ++wakeUps; });
    for (int number = 0; number < 7; ++number)
        log.Post(Group(number, 2));
    EXPECT_EQ(log.TakeAll(), SkippedEntriesNote(5) + Group(5, 2) + Group(6, 2));
    log.Post(Group(7, 1));
    EXPECT_EQ(log.TakeAll(), Group(7, 1));
    EXPECT_EQ(wakeUps, 2);
    log.Detach();
}

// A take in slices: the oldest groups that fit, at least one; the rest stays
// pending for the next take, and the count of dropped ones comes first.
TEST(RequestLog, TakesInSlicesOldestFirst)
{
    using Groups = std::vector<std::string>;
    RequestLog log(10, 1000);
    log.Attach(nullptr);
    for (int number = 0; number < 6; ++number)
        log.Post(Group(number, 2)); // 12 lines: group 0 is dropped
    LogBatch batch = log.Take(4, 1000);
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_EQ(batch.groups, (Groups{Group(1, 2), Group(2, 2)}));
    batch = log.Take(4, 1000);
    EXPECT_EQ(batch.skipped, 0u);
    EXPECT_EQ(batch.groups, (Groups{Group(3, 2), Group(4, 2)}));

    log.Post(Group(6, 5));
    EXPECT_EQ(log.Take(4, 1000).groups, (Groups{Group(5, 2)}));
    EXPECT_EQ(log.Take(4, 1000).groups, (Groups{Group(6, 5)})) << "larger than a slice";

    log.Post(Group(7, 2)); // 20 bytes each
    log.Post(Group(8, 2));
    EXPECT_EQ(log.Take(4, 30).groups, (Groups{Group(7, 2)})) << "byte limit";
    EXPECT_TRUE(log.Pending());
    EXPECT_EQ(log.Take().groups, (Groups{Group(8, 2)}));
    EXPECT_FALSE(log.Pending());
    log.Detach();
}

// Many workers posting at once while the window takes slices: every group is
// either delivered whole or counted, and no slice exceeds its limit.
TEST(RequestLog, ConcurrentPostsAreDeliveredOrCounted)
{
    constexpr int kWorkers = 8;
    constexpr int kGroupsEach = 5000;
    RequestLog log(50, 100000);
    std::atomic<int> wakeUps{0};
    log.Attach([&] { ++wakeUps; });
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker)
        workers.emplace_back([&log, worker] {
            for (int number = 0; number < kGroupsEach; ++number)
                log.Post(Group(worker * kGroupsEach + number, 3));
        });

    std::uint64_t delivered = 0;
    std::uint64_t skipped = 0;
    const auto takeAndCheck = [&] {
        const LogBatch batch = log.Take(30, 100000);
        skipped += batch.skipped;
        for (const std::string& group : batch.groups)
        {
            const int number = std::stoi(group.substr(1));
            EXPECT_EQ(group, Group(number, 3));
            ++delivered;
        }
        EXPECT_LE(batch.groups.size(), 30u / 3);
    };
    for (int take = 0; take < 1000; ++take)
        takeAndCheck();
    for (std::thread& worker : workers)
        worker.join();
    while (log.Pending())
        takeAndCheck();
    EXPECT_EQ(delivered + skipped, static_cast<std::uint64_t>(kWorkers * kGroupsEach));
    EXPECT_GE(wakeUps.load(), 1);
    log.Detach();
}

TEST(RequestLog, NothingIsKeptOnceDetached)
{
    RequestLog log;
    int wakeUps = 0;
    log.Attach([&] { ++wakeUps; });
    log.Post("before\n");
    log.Detach();
    log.Post("after\n");
    EXPECT_TRUE(log.Take().Empty());
    EXPECT_EQ(wakeUps, 1);
}
