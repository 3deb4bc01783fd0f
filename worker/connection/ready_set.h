#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "connection/service_run.h"

class StopSignal;
struct ServedConnection;

// One epoll instance that the serving threads share: what any of them may
// take up next. In it are
// - the listeners: a thread woken by one accepts a connection and serves it
//   itself at once;
// - every connection parked between requests or while its head trickles
//   in, each watched once (EPOLLONESHOT), so that one thread at a time
//   holds it, and each with its deadline;
// - a timer armed for the earliest deadline, whose thread hands the
//   connections that are due back to be answered or closed;
// - the stop signals of the runs whose connections are parked, which close
//   those that wait between requests;
// - a queue of connections handed back (by the timer, a stop, or from
//   outside), one thread woken for each;
// - the signal that ends every wait, for the threads' end.
// No thread sleeps on a parked connection.
class ReadySet
{
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::system_error when the system gives no epoll instance,
    // timer or event descriptor.
    ReadySet();
    // Closes the connections still held.
    ~ReadySet();
    ReadySet(const ReadySet&) = delete;
    ReadySet& operator=(const ReadySet&) = delete;

    // What a thread woke for.
    struct Work
    {
        // Null when there is nothing to do: the wait timed out, or another
        // thread took what woke this one.
        std::unique_ptr<ServedConnection> connection;
        // The set was closed: the thread is to end.
        bool closed = false;
    };
    // Waits for the next thing to do, at most `limit` (negative: no limit).
    // A connection taken here is the caller's until it parks it again.
    Work Wait(Clock::duration limit);

    // Accepts the connections of `listener` (a listening socket, made
    // non-blocking here) from now on, each served with what `terms` gives
    // it. False, with the system's reason, when it cannot be watched.
    bool AddListener(int listener, ConnectionTerms terms, std::string& error);
    // Accepts nothing more from `listener`: once this returns, no thread
    // touches it, and it is the caller's to close.
    void RemoveListener(int listener);

    // Holds `served` until input comes for it or its connection's deadline
    // passes. False, with `served` left to the caller to close, once the set
    // is closed or when the descriptor cannot be watched.
    bool Park(std::unique_ptr<ServedConnection>& served);
    // Hands `served` to the next thread that waits, as if input had come.
    // False, `served` left to the caller, once the set is closed.
    bool Resume(std::unique_ptr<ServedConnection>& served);

    // Ends every wait, now and later, and closes the connections held. Parks
    // and resumes are refused from here on.
    void Close();

    // How many connections are parked right now.
    std::size_t Parked() const;

private:
    struct Listener;
    struct ParkedConnection;
    struct StopWatch;
    using Id = std::uint64_t;

    Work Accept(Id listener);
    Work Claimed(Id connection);
    // Hands back every connection whose deadline has passed.
    void Expire();
    // Hands back every quiet connection of a run that was stopped.
    void SweepStopped();
    Work TakeResumed();

    // Takes the parked connection `id` out of the set; null when it is
    // not there (another thread took it first). m_lock held.
    std::unique_ptr<ServedConnection> ClaimLocked(Id id);
    // Queues `served` to be taken up again. m_lock held; WakeResumers after.
    void QueueLocked(std::unique_ptr<ServedConnection> served);
    void WakeResumers(std::uint64_t count);
    // Arms the timer for `deadline` when it is earlier than what it is armed
    // for. m_lock held.
    void ArmLocked(Clock::time_point deadline);
    // Watches the stop signal of a run one more parked connection belongs
    // to. m_lock held.
    void WatchStopLocked(const std::shared_ptr<const StopSignal>& stop);
    void UnwatchStopLocked(const StopSignal* stop);

    int m_epoll = -1;
    int m_timer = -1;
    // Counts the connections queued to be taken up again, one wake each.
    int m_resumeSignal = -1;
    // Readable once the set is closed, for good.
    int m_closeSignal = -1;

    // Guards every member below.
    mutable std::mutex m_lock;
    bool m_closed = false;
    Id m_nextId = 0;
    std::unordered_map<Id, ParkedConnection> m_parked;
    // Every parked connection's deadline, earliest first.
    std::set<std::pair<Clock::time_point, Id>> m_deadlines;
    // What the timer is armed for; the clock's maximum when not armed.
    Clock::time_point m_armedFor = Clock::time_point::max();
    std::map<const StopSignal*, StopWatch> m_stops;
    std::deque<std::unique_ptr<ServedConnection>> m_resumed;
    std::unordered_map<Id, std::shared_ptr<Listener>> m_listeners;
    // Signalled when a removed listener's last accept is through.
    std::condition_variable m_acceptsDone;
};
