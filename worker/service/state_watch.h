#pragma once

#include <functional>
#include <mutex>
#include <utility>

// Wakes whoever shows the service's state (the window, the terminal) when
// it may have changed on its own, from whichever thread learnt it. Once
// detached it wakes nobody, so a pool that outlives its window touches
// nothing that is gone.
class StateWatch
{
public:
    using WakeUp = std::function<void()>;

    // `wakeUp` runs on another thread, under this object's lock: it must
    // only schedule.
    void Attach(WakeUp wakeUp)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_wakeUp = std::move(wakeUp);
    }
    // After it returns, no wake-up runs.
    void Detach() { Attach(nullptr); }
    void Tell()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_wakeUp)
            m_wakeUp();
    }

private:
    std::mutex m_lock;
    WakeUp m_wakeUp;
};
