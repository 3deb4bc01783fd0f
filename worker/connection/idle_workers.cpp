#include "connection/idle_workers.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

struct IdleWorkers::Waiter
{
    // Notified under the lock, so that the waiter, once it sees why it woke,
    // may return and let the waiter go.
    std::condition_variable wake;
    NextConnection* next;
    // Set, with *next filled, under the lock.
    bool handed = false;
};

bool IdleWorkers::HandOver(NextConnection& next)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_waiting.empty())
        return false;
    Waiter* waiter = m_waiting.back();
    m_waiting.pop_back();
    *waiter->next = std::move(next);
    waiter->handed = true;
    waiter->wake.notify_one();
    return true;
}

bool IdleWorkers::Await(std::chrono::milliseconds wait, NextConnection& next)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_ended || m_waiting.size() >= m_limit)
        return false;
    Waiter self;
    self.next = &next;
    m_waiting.push_back(&self);
    self.wake.wait_for(hold, wait, [this, &self] { return self.handed || m_ended; });
    if (self.handed)
        return true;
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &self));
    return false;
}

void IdleWorkers::EndAll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    for (Waiter* waiter : m_waiting)
        waiter->wake.notify_one();
}

std::size_t IdleWorkers::Waiting() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting.size();
}
