// How many serving threads run, on plain values: one more only when a
// thread takes work and none is left waiting, never more than the most,
// and the extra ones end only once a review period has passed in which
// they were not needed.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "connection/thread_budget.h"

namespace
{
using Clock = ThreadBudget::Clock;
using std::chrono::seconds;

const auto kReview = seconds(2);

struct Step
{
    enum Action
    {
        StartWaiting, // a thread is about to wait: does it stay?
        WakeWithWork, // a thread woke with work: does it start another?
        WakeIdle,     // a thread woke without work: does it start another?
        Unstarted     // the thread asked for could not be started
    };
    Action action;
    // When, from the budget's start.
    Clock::duration at;
    bool expected;
    int running;
};

struct Case
{
    const char* name;
    int least;
    int most;
    std::vector<Step> steps;
};

bool Apply(ThreadBudget& budget, const Step& step, Clock::time_point start)
{
    switch (step.action)
    {
    case Step::StartWaiting:
        return budget.StartWaiting(start + step.at);
    case Step::WakeWithWork:
        return budget.Woke(true);
    case Step::WakeIdle:
        return budget.Woke(false);
    case Step::Unstarted:
        budget.Unstarted();
        return false;
    }
    return false;
}
} // namespace

TEST(ThreadBudget, GrowsWhenNoneWaitsAndEndsTheExtraOnesAfterAQuietReview)
{
    using S = Step;
    const auto t0 = seconds(0);
    const auto t1 = seconds(1);
    const Case cases[] = {
        {"one more only when the last waiting thread takes work",
         2,
         8,
         {{S::StartWaiting, t0, true, 2},
          {S::StartWaiting, t0, true, 2},
          {S::WakeWithWork, t0, false, 2},
          {S::WakeWithWork, t0, true, 3},
          {S::StartWaiting, t0, true, 3}}},
        {"never beyond the most",
         1,
         2,
         {{S::StartWaiting, t0, true, 1},
          {S::WakeWithWork, t0, true, 2},
          {S::StartWaiting, t0, true, 2},
          {S::WakeWithWork, t0, false, 2}}},
        {"a wake without work starts none",
         1,
         4,
         {{S::StartWaiting, t0, true, 1}, {S::WakeIdle, t0, false, 1}}},
        {"a thread that could not start is not counted",
         1,
         4,
         {{S::StartWaiting, t0, true, 1},
          {S::WakeWithWork, t0, true, 2},
          {S::Unstarted, t0, false, 1}}},
        {"extra threads stay through the review that saw them busy, and end at the next",
         1,
         4,
         {{S::StartWaiting, t0, true, 1},
          {S::WakeWithWork, t0, true, 2},
          {S::StartWaiting, t0, true, 2},
          {S::WakeWithWork, t0, true, 3},
          {S::StartWaiting, t0, true, 3},
          // All three back, busy no more, before the first review.
          {S::StartWaiting, t1, true, 3},
          {S::StartWaiting, t1, true, 3},
          {S::WakeIdle, kReview, false, 3},
          {S::StartWaiting, kReview, true, 3},
          {S::WakeIdle, 2 * kReview, false, 3},
          {S::StartWaiting, 2 * kReview, false, 2},
          {S::WakeIdle, 2 * kReview, false, 2},
          {S::StartWaiting, 2 * kReview, false, 1},
          {S::WakeIdle, 3 * kReview, false, 1},
          {S::StartWaiting, 3 * kReview, true, 1}}},
        {"threads busy at the review are kept, and one more",
         1,
         8,
         {{S::StartWaiting, t0, true, 1},
          {S::WakeWithWork, t0, true, 2},
          {S::StartWaiting, t0, true, 2},
          {S::WakeWithWork, t0, true, 3},
          {S::StartWaiting, t0, true, 3},
          // Two hold work across two reviews; the third keeps waiting.
          {S::WakeIdle, kReview, false, 3},
          {S::StartWaiting, kReview, true, 3},
          {S::WakeIdle, 2 * kReview, false, 3},
          {S::StartWaiting, 2 * kReview, true, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Clock::time_point start = Clock::now();
        ThreadBudget budget(c.least, c.most, kReview, start);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(Apply(budget, c.steps[i], start), c.steps[i].expected);
            EXPECT_EQ(budget.Running(), c.steps[i].running);
        }
    }
}

// Threads wait without a limit while none is extra; with extra ones, each
// looks again after a review period.
TEST(ThreadBudget, WaitsAreLimitedOnlyWhileThereAreExtraThreads)
{
    const Clock::time_point start = Clock::now();
    ThreadBudget budget(1, 4, kReview, start);
    EXPECT_LT(budget.WaitLimit(), Clock::duration::zero());
    ASSERT_TRUE(budget.StartWaiting(start));
    ASSERT_TRUE(budget.Woke(true));
    EXPECT_EQ(budget.WaitLimit(), Clock::duration(kReview));
}
