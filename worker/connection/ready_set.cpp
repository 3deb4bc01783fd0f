#include "connection/ready_set.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "connection/conversation.h"
#include "connection/stop_signal.h"

namespace
{
// What an event's data says woke it: the kind in the top byte, an id below.
enum class Tag : std::uint64_t
{
    Connection = 1,
    Listener,
    Timer,
    Stop,
    Resume,
    Closed
};
constexpr int kTagShift = 56;
constexpr std::uint64_t kIdMask = (std::uint64_t(1) << kTagShift) - 1;

std::uint64_t Tagged(Tag tag, std::uint64_t id = 0)
{
    return static_cast<std::uint64_t>(tag) << kTagShift | id;
}

// A listener's connection is accepted once its first bytes are in, or
// after about this long without any: the thread that accepts it then finds
// its request there, and a connection costs one wake-up.
constexpr int kDeferAcceptSeconds = 1;
// Out of descriptors or memory, the pause before the listener is watched
// again: connections ending meanwhile free some, and trying again at once
// would only spin.
constexpr std::chrono::milliseconds kAcceptRetryPause(50);

int Checked(int fd, const char* what)
{
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), what);
    return fd;
}

void Watch(int epoll, int fd, std::uint32_t events, std::uint64_t data)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = data;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

// Watches `fd` again after a one-shot event; still readable, it wakes the
// next thread.
void WatchAgain(int epoll, int fd, std::uint64_t data)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = data;
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
}

bool OutOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
} // namespace

struct ReadySet::Listener
{
    int fd;
    ConnectionTerms terms;
    // Cleared by RemoveListener; no accept starts after.
    bool active = true;
    // Accepts under way, each by a thread outside the lock.
    int accepting = 0;
};

struct ReadySet::ParkedConnection
{
    std::unique_ptr<ServedConnection> served;
    Clock::time_point deadline;
    // The stop signal watched for it; null when none is.
    const StopSignal* stop;
    // Nothing of a request has arrived: a stop closes it.
    bool quiet;
};

struct ReadySet::StopWatch
{
    std::shared_ptr<const StopSignal> stop;
    // Parked connections counted here.
    std::size_t parked = 0;
    // In the epoll instance (until a sweep takes it out).
    bool watched = false;
};

ReadySet::ReadySet()
{
    try
    {
        m_epoll = Checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
        m_timer = Checked(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd");
        m_resumeSignal = Checked(eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
        m_closeSignal = Checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
        // Watched once each, and again once read: watched on, a readable
        // one would wake a second thread for the one event.
        Watch(m_epoll, m_timer, EPOLLIN | EPOLLONESHOT, Tagged(Tag::Timer));
        Watch(m_epoll, m_resumeSignal, EPOLLIN | EPOLLONESHOT, Tagged(Tag::Resume));
        Watch(m_epoll, m_closeSignal, EPOLLIN, Tagged(Tag::Closed));
    }
    catch (const std::system_error&)
    {
        for (const int fd : {m_epoll, m_timer, m_resumeSignal, m_closeSignal})
            if (fd >= 0)
                close(fd);
        throw;
    }
}

ReadySet::~ReadySet()
{
    Close();
    for (const int fd : {m_epoll, m_timer, m_resumeSignal, m_closeSignal})
        close(fd);
}

ReadySet::Work ReadySet::Wait(Clock::duration limit)
{
    const int limitMs =
        limit < Clock::duration::zero()
            ? -1
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
    epoll_event event{};
    if (epoll_wait(m_epoll, &event, 1, limitMs) != 1)
        return Work{};
    const std::uint64_t id = event.data.u64 & kIdMask;
    switch (static_cast<Tag>(event.data.u64 >> kTagShift))
    {
    case Tag::Connection:
        return Claimed(id);
    case Tag::Listener:
        return Accept(id);
    case Tag::Timer:
        Expire();
        break;
    case Tag::Stop:
        SweepStopped();
        break;
    case Tag::Resume:
        return TakeResumed();
    case Tag::Closed:
        return Work{nullptr, true};
    }
    return Work{};
}

bool ReadySet::AddListener(int listener, ConnectionTerms terms, std::string& error)
{
    // Accepts never wait: a client that gave up between the wake-up and the
    // accept must not hold the thread.
    const int flags = fcntl(listener, F_GETFL);
    const int deferSeconds = kDeferAcceptSeconds;
    if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0 ||
        setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) !=
            0)
    {
        error = std::strerror(errno);
        return false;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    const Id id = ++m_nextId;
    epoll_event event{};
    // One thread at a time accepts; it watches the listener again as soon
    // as it has its connection.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = Tagged(Tag::Listener, id);
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, listener, &event) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    m_listeners.emplace(id, std::make_shared<Listener>(Listener{listener, std::move(terms)}));
    return true;
}

void ReadySet::RemoveListener(int listener)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
    {
        const std::shared_ptr<Listener> entry = it->second;
        if (entry->fd != listener)
            continue;
        entry->active = false;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, listener, nullptr);
        m_listeners.erase(it);
        m_acceptsDone.wait(hold, [&] { return entry->accepting == 0; });
        return;
    }
}

ReadySet::Work ReadySet::Accept(Id id)
{
    std::shared_ptr<Listener> listener;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_listeners.find(id);
        if (m_closed || found == m_listeners.end() || !found->second->active)
            return Work{};
        listener = found->second;
        ++listener->accepting;
    }
    const int socket = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0 && OutOfResources(errno))
        std::this_thread::sleep_for(kAcceptRetryPause);
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (listener->active)
        {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLONESHOT;
            event.data.u64 = Tagged(Tag::Listener, id);
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, listener->fd, &event);
        }
        if (--listener->accepting == 0 && !listener->active)
            m_acceptsDone.notify_all();
    }
    // Anything else (a client that gave up before the accept, a signal)
    // just ends this turn.
    if (socket < 0)
        return Work{};
    try
    {
        return Work{std::make_unique<ServedConnection>(listener->terms(socket))};
    }
    catch (const std::bad_alloc&)
    {
        // Not taken over by anything yet.
        close(socket);
        return Work{};
    }
}

bool ReadySet::Park(std::unique_ptr<ServedConnection>& served)
{
    const Connection& connection = served->connection;
    const int fd = connection.Fd();
    const Clock::time_point deadline = connection.WaitsUntil();
    const bool quiet = connection.Quiet();
    const std::shared_ptr<const StopSignal>& stop = served->run->stop;
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_closed || fd < 0)
        return false;
    const bool stopped = stop && stop->Raised();
    if (stopped && quiet)
    {
        // Its run stopped while a thread held it: taken up again at once,
        // it closes.
        QueueLocked(std::move(served));
        hold.unlock();
        WakeResumers(1);
        return true;
    }
    const Id id = ++m_nextId;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = Tagged(Tag::Connection, id);
    // Under the lock: no other thread can claim and close the descriptor
    // before it is in the table.
    if (epoll_ctl(m_epoll, served->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    served->watched = true;
    m_deadlines.emplace(deadline, id);
    ArmLocked(deadline);
    // A request in progress when its run stopped is still answered: only
    // quiet connections need the stop watched.
    if (!stopped && stop)
        WatchStopLocked(stop);
    m_parked.emplace(
        id, ParkedConnection{std::move(served), deadline, stopped ? nullptr : stop.get(), quiet});
    return true;
}

bool ReadySet::Resume(std::unique_ptr<ServedConnection>& served)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed)
            return false;
        QueueLocked(std::move(served));
    }
    WakeResumers(1);
    return true;
}

ReadySet::Work ReadySet::Claimed(Id id)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return Work{ClaimLocked(id)};
}

std::unique_ptr<ServedConnection> ReadySet::ClaimLocked(Id id)
{
    const auto found = m_parked.find(id);
    if (found == m_parked.end())
        return nullptr;
    ParkedConnection& parked = found->second;
    m_deadlines.erase({parked.deadline, id});
    if (parked.stop)
        UnwatchStopLocked(parked.stop);
    std::unique_ptr<ServedConnection> served = std::move(parked.served);
    m_parked.erase(found);
    return served;
}

void ReadySet::QueueLocked(std::unique_ptr<ServedConnection> served)
{
    m_resumed.push_back(std::move(served));
}

void ReadySet::WakeResumers(std::uint64_t count)
{
    // A semaphore: each wake takes one, so each queued connection wakes one
    // thread.
    if (count > 0)
        (void)!write(m_resumeSignal, &count, sizeof count);
}

ReadySet::Work ReadySet::TakeResumed()
{
    std::uint64_t one = 0;
    const bool taken = read(m_resumeSignal, &one, sizeof one) == sizeof one;
    WatchAgain(m_epoll, m_resumeSignal, Tagged(Tag::Resume));
    if (!taken)
        return Work{};
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_resumed.empty())
        return Work{};
    Work work{std::move(m_resumed.front())};
    m_resumed.pop_front();
    return work;
}

void ReadySet::ArmLocked(Clock::time_point deadline)
{
    if (deadline >= m_armedFor)
        return;
    const auto sinceStart = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceStart);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart - seconds).count());
    // A zero value would disarm the timer instead.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    // The steady clock is the monotonic one: its time points are the
    // timer's own.
    if (timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
        m_armedFor = deadline;
}

void ReadySet::Expire()
{
    std::uint64_t expirations = 0;
    (void)!read(m_timer, &expirations, sizeof expirations);
    WatchAgain(m_epoll, m_timer, Tagged(Tag::Timer));
    std::uint64_t due = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_armedFor = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now)
        {
            QueueLocked(ClaimLocked(m_deadlines.begin()->second));
            ++due;
        }
        if (!m_deadlines.empty())
            ArmLocked(m_deadlines.begin()->first);
    }
    WakeResumers(due);
}

void ReadySet::WatchStopLocked(const std::shared_ptr<const StopSignal>& stop)
{
    StopWatch& watch = m_stops[stop.get()];
    if (!watch.stop)
        watch.stop = stop;
    ++watch.parked;
    if (watch.watched || stop->Fd() < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = Tagged(Tag::Stop);
    watch.watched = epoll_ctl(m_epoll, EPOLL_CTL_ADD, stop->Fd(), &event) == 0;
}

void ReadySet::UnwatchStopLocked(const StopSignal* stop)
{
    const auto found = m_stops.find(stop);
    if (found == m_stops.end() || --found->second.parked > 0)
        return;
    if (found->second.watched)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, stop->Fd(), nullptr);
    m_stops.erase(found);
}

void ReadySet::SweepStopped()
{
    std::uint64_t swept = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Id> quiet;
        for (const auto& [id, parked] : m_parked)
            if (parked.quiet && parked.stop && parked.stop->Raised())
                quiet.push_back(id);
        for (const Id id : quiet)
            QueueLocked(ClaimLocked(id));
        swept = quiet.size();
        // A raised signal stays readable: watched on, it would wake a thread
        // every time.
        for (auto& [stop, watch] : m_stops)
        {
            if (!watch.watched || !stop->Raised())
                continue;
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, stop->Fd(), nullptr);
            watch.watched = false;
        }
    }
    WakeResumers(swept);
}

void ReadySet::Close()
{
    std::vector<std::unique_ptr<ServedConnection>> held;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        for (auto& [id, parked] : m_parked)
            held.push_back(std::move(parked.served));
        for (std::unique_ptr<ServedConnection>& served : m_resumed)
            held.push_back(std::move(served));
        m_parked.clear();
        m_deadlines.clear();
        m_resumed.clear();
        for (auto& [stop, watch] : m_stops)
            if (watch.watched)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, stop->Fd(), nullptr);
        m_stops.clear();
    }
    // Never read: it stays readable, and wakes every thread that waits.
    const std::uint64_t one = 1;
    (void)!write(m_closeSignal, &one, sizeof one);
    // The connections close here, outside the lock.
}

std::size_t ReadySet::Parked() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_parked.size();
}
