#pragma once

#include <functional>
#include <mutex>
#include <string>

// Carries log text from request workers to the GUI thread.
//
// A worker never touches a window: it posts each group of entries (request
// with headers; body; response) here as one string, so groups from different
// workers never split. The window attaches a wake-up that schedules a drain
// on the GUI thread; the drain takes everything posted so far at once, so a
// burst of requests costs one append, not one per group. Once the window
// detaches, later groups are dropped, so a worker that outlives the window
// touches nothing that is gone.
class RequestLog
{
public:
    using WakeUp = std::function<void()>;

    // GUI thread. `wakeUp` runs on a worker thread, under this object's lock,
    // when a group arrives while nothing is pending; it must only schedule.
    void Attach(WakeUp wakeUp);
    // GUI thread. After it returns, no wake-up runs and posts are dropped.
    void Detach();

    // Any thread: appends one whole group of log text (raw bytes).
    void Post(std::string group);

    // GUI thread: everything posted since the last call, in order.
    std::string TakeAll();

private:
    std::mutex m_lock; // guards m_pending, m_wakeUp and m_attached
    std::string m_pending;
    WakeUp m_wakeUp;
    bool m_attached = false;
};
