#include "connection/idle_workers.h"

#include <algorithm>
#include <utility>

#include "connection/wake_flag.h"

struct IdleWorkers::Waiter
{
    // Raised outside the lock: with a condition variable notified under the
    // lock, the woken worker would first wait again for the lock its waker
    // still holds, a second sleep and wake-up on every short connection.
    WakeFlag wake;
    NextConnection* next;
    // Set, with *next filled, under the lock.
    bool handed = false;
};

bool IdleWorkers::HandOver(NextConnection& next)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_waiting.empty())
        return false;
    Waiter* waiter = m_waiting.back();
    m_waiting.pop_back();
    *waiter->next = std::move(next);
    waiter->handed = true;
    hold.unlock();
    waiter->wake.Raise();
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
    hold.unlock();
    self.wake.WaitFor(wait);
    hold.lock();
    if (self.handed)
    {
        // What was handed over is complete; the flag may still be on its way
        // up, since raising writes to it after the lock is let go.
        hold.unlock();
        self.wake.Wait();
        return true;
    }
    // Taken off the list under the lock: no hand-over or end can reach it
    // after this.
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &self));
    return false;
}

void IdleWorkers::EndAll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    // Raised under the lock: a waiter that was not handed a connection takes
    // itself off the list under the lock before its flag goes.
    for (Waiter* waiter : m_waiting)
        waiter->wake.Raise();
}

std::size_t IdleWorkers::Waiting() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting.size();
}
