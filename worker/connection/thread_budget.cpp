#include "connection/thread_budget.h"

#include <algorithm>

ThreadBudget::ThreadBudget(int least, int most, Clock::duration review, Clock::time_point now)
    : m_least(least), m_most(std::max(least, most)), m_review(review), m_running(least),
      m_keep(least), m_nextReview(now + review)
{
}

void ThreadBudget::ReviewIfDue(Clock::time_point now)
{
    if (now < m_nextReview)
        return;
    // As many as were busy at once, and one to wait for what comes next.
    m_keep = std::max(m_least, m_busiestSinceReview + 1);
    // The reviewing thread is about to wait: it is not busy.
    m_busiestSinceReview = m_running - m_waiting - 1;
    m_nextReview = now + m_review;
}

bool ThreadBudget::StartWaiting(Clock::time_point now)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    ReviewIfDue(now);
    if (m_running > m_keep)
    {
        --m_running;
        return false;
    }
    ++m_waiting;
    return true;
}

bool ThreadBudget::Woke(bool withWork)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    --m_waiting;
    // A thread woken for nothing goes straight back: counted busy, every
    // extra thread's periodic look would keep one more than needed.
    if (!withWork)
        return false;
    m_busiestSinceReview = std::max(m_busiestSinceReview, m_running - m_waiting);
    if (m_waiting > 0 || m_running >= m_most)
        return false;
    ++m_running;
    m_keep = std::max(m_keep, m_running);
    return true;
}

void ThreadBudget::Unstarted()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    --m_running;
}

ThreadBudget::Clock::duration ThreadBudget::WaitLimit() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_running > m_least ? m_review : Clock::duration(-1);
}

int ThreadBudget::Running() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_running;
}

int ThreadBudget::Waiting() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting;
}
