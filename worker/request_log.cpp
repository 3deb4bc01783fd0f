/*
 * Passes log text through one mutex-guarded string: posts append while attached, and TakeAll swaps
 * the whole string out, leaving it empty.
 */
#include "request_log.h"

#include <utility>

void RequestLog::Attach(WakeUp wakeUp)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_wakeUp = std::move(wakeUp);
    m_attached = true;
}

void RequestLog::Detach()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_attached = false;
    m_wakeUp = nullptr;
    m_pending.clear();
}

void RequestLog::Post(std::string group)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_attached || group.empty())
        return;
    const bool wasIdle = m_pending.empty();
    if (wasIdle)
        m_pending = std::move(group);
    else
        m_pending += group;
    // Only the post that found nothing pending runs the wake-up; later posts join the same pending
    // text until TakeAll empties it.
    if (wasIdle && m_wakeUp)
        m_wakeUp();
}

std::string RequestLog::TakeAll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string taken;
    taken.swap(m_pending);
    return taken;
}
