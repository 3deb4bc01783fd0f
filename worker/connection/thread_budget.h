#pragma once

#include <chrono>
#include <mutex>

// How many threads serve the ready set: enough that one always waits in it
// while others are held by a request (a slow script, a slow upload, a
// client that reads slowly), never more than a bound, and back down to the
// least once the extra ones have had nothing to do for a while.
//
// The kernel wakes waiting threads in turn, so under light load every
// thread gets some work now and then and none ever idles for long; a
// thread's own idle time cannot tell which are extra. The budget counts
// instead how many threads were busy at once over the last review period,
// and keeps that many and one more.
class ThreadBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // `least` threads run from the start and never end; at most `most` run.
    ThreadBudget(int least, int most, Clock::duration review, Clock::time_point now);

    // A thread is about to wait for work. False when it is one too many:
    // it is no longer counted and ends instead.
    bool StartWaiting(Clock::time_point now);
    // A thread woke, with work or without. True when it is to start one more
    // thread before it serves, since no other is left waiting (the new one
    // is counted from here on; Unstarted takes it back).
    bool Woke(bool withWork);
    // A thread that Woke asked for could not be started.
    void Unstarted();
    // How long a waiting thread waits before it looks again whether it is
    // one too many; negative for no limit, when no thread is extra.
    Clock::duration WaitLimit() const;

    int Running() const;
    int Waiting() const;

private:
    void ReviewIfDue(Clock::time_point now);

    const int m_least;
    const int m_most;
    const Clock::duration m_review;
    // Guards every member below.
    mutable std::mutex m_lock;
    int m_running;
    int m_waiting = 0;
    // The threads kept: raised at once when threads are added, lowered only
    // at a review.
    int m_keep;
    // The most threads busy at once since the last review.
    int m_busiestSinceReview = 0;
    Clock::time_point m_nextReview;
};
