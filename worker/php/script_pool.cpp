#include "php/script_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "pool/pool_channel.h"

namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// How long a keeper has to make its first process ready: the engine's start
// with its extensions and opcode cache, and one fork.
const auto kStartWait = std::chrono::seconds(15);
// How often the keeper is looked at between its notes: a stopped one sends
// none, and is found out within this.
const Milliseconds kKeeperCheck(250);
// How long a run whose process vanished waits for the keeper's report of
// how it ended: the keeper learns it from the same death.
const auto kEndingReportWait = std::chrono::seconds(1);
// Reports of ended processes kept for runs that ask late.
const std::size_t kKeptEndings = 256;
// How long a keeper's end waits for it to end its processes by itself before
// it is killed.
const Milliseconds kKeeperEndWait(2000);
// After a keeper could not be started, the pause before the next try; it
// doubles with each failure up to the longest.
const Milliseconds kFirstRetryPause(1000);
const Milliseconds kLongestRetryPause(30000);
const char* const kCannotStart = "Cannot start the PHP processes: ";
const char* const kKeeper = "the PHP process keeper ";
const char* const kEndedWithKeeper = "its keeper ended";
} // namespace

std::shared_ptr<ScriptPool> ScriptPool::Start(const std::string& program, int processes,
                                              Watcher watcher)
{
    std::shared_ptr<ScriptPool> started(
        new ScriptPool(KeeperLaunch{program, std::max(processes, 1)}, std::move(watcher)));
    if (started->m_wake < 0)
        throw std::runtime_error(kCannotStart + std::string(std::strerror(errno)));
    try
    {
        started->m_thread = std::thread(&ScriptPool::Run, started.get());
    }
    catch (const std::system_error& error)
    {
        throw std::runtime_error(kCannotStart + std::string(error.what()));
    }
    // Thrown from here, the pool's end undoes the start.
    started->AwaitFirstProcess();
    return started;
}

ScriptPool::ScriptPool(KeeperLaunch launch, Watcher watcher)
    : m_launch(std::move(launch)), m_watcher(std::move(watcher)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ScriptPool::~ScriptPool()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    const std::uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    close(m_wake);
}

void ScriptPool::Run()
{
    bool servedOnce = false;
    Milliseconds retry = kFirstRetryPause;
    for (;;)
    {
        const KeeperLife life = Keep(servedOnce);
        std::unique_lock<std::mutex> hold(m_lock);
        ForgetProcesses(!life.lost.empty());
        servedOnce = servedOnce || life.served;
        // A first keeper that never served fails the Start, which says why.
        if (m_ending || !servedOnce)
        {
            m_ended = true;
            if (m_failure.empty())
                m_failure = life.lost.empty() ? "the PHP processes have ended" : life.lost;
            WakeWaiters();
            return;
        }
        if (life.served)
        {
            // The requests waiting wait for the next keeper's processes.
            retry = kFirstRetryPause;
            hold.unlock();
            Tell({Change::Restarting, life.lost, {}});
            continue;
        }
        // Waiting would not end well: those waiting are answered now.
        m_failure = life.lost;
        WakeWaiters();
        hold.unlock();
        Tell({Change::Failed, life.lost, {}});
        Rest(retry);
        retry = std::min(retry * 2, kLongestRetryPause);
    }
}

ScriptPool::KeeperLife ScriptPool::Keep(bool replacing)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_ending)
            return {};
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return {false, std::strerror(errno)};
    std::string error;
    KeeperProcess keeper(m_launch, ends[1], error);
    close(ends[1]);
    const KeeperLife life =
        keeper.Running() ? Watch(keeper, ends[0], replacing) : KeeperLife{false, error};
    // Tells a keeper that still runs to end its processes and itself.
    close(ends[0]);
    keeper.End(kKeeperEndWait);
    return life;
}

ScriptPool::KeeperLife ScriptPool::Watch(KeeperProcess& keeper, int control, bool replacing)
{
    KeeperLife life;
    std::string startFailure;
    const auto readyBy = Clock::now() + kStartWait;
    for (;;)
    {
        pollfd watched[2] = {{control, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(kKeeperCheck.count())) < 0 && errno != EINTR)
        {
            life.lost = std::strerror(errno);
            return life;
        }
        if (watched[1].revents != 0)
            return life;
        bool controlEnded = false;
        if (watched[0].revents != 0)
        {
            pool::ControlNote note;
            controlEnded = !pool::ReceiveNote(control, note);
            if (!controlEnded && note.kind == pool::Note::StartFailed)
                startFailure = note.text;
            else if (!controlEnded)
                TakeNote(note);
            if (!life.served && note.kind == pool::Note::ProcessReady && note.channel >= 0)
            {
                life.served = true;
                // The engine's messages of a replacement's start go with the
                // news; those of the first, Start's caller takes.
                if (replacing)
                    Tell({Change::Serving, "", TakeEngineMessages()});
            }
        }
        // The control socket ends when the keeper does.
        std::string lost = controlEnded ? keeper.End(kKeeperEndWait) : keeper.Lost();
        if (controlEnded && lost.empty())
            lost = "ended";
        if (!lost.empty())
        {
            life.lost = startFailure.empty() ? kKeeper + lost : startFailure;
            return life;
        }
        if (!life.served && Clock::now() >= readyBy)
        {
            life.lost = "none was ready after " + std::to_string(kStartWait.count()) + " s";
            return life;
        }
    }
}

void ScriptPool::TakeNote(const pool::ControlNote& note)
{
    std::shared_ptr<Waiter> handed;
    std::unique_lock<std::mutex> hold(m_lock);
    switch (note.kind)
    {
    case pool::Note::ProcessReady:
        // A channel this program could not take (no descriptor left) has
        // closed on the way: that process ends, and is replaced.
        if (note.channel >= 0)
        {
            m_failure.clear();
            m_live.push_back(note.pid);
            handed = Hand(Process{note.pid, note.channel});
        }
        break;
    case pool::Note::ProcessEnded:
    {
        m_endings[note.pid] = WaitStatusText(note.waitStatus);
        m_endingOrder.push_back(note.pid);
        if (m_endingOrder.size() > kKeptEndings)
        {
            m_endings.erase(m_endingOrder.front());
            m_endingOrder.pop_front();
        }
        m_live.erase(std::remove(m_live.begin(), m_live.end(), note.pid), m_live.end());
        // A process that ended while free is not lent any more.
        const auto ended = std::find_if(m_idle.begin(), m_idle.end(),
                                        [&note](const Process& p) { return p.pid == note.pid; });
        if (ended != m_idle.end())
        {
            close(ended->channel);
            m_idle.erase(ended);
        }
        // One that ended in a run: its run is told at once, though a child
        // the script forked may still hold the process's end of the channel.
        const auto lent = m_lent.find(note.pid);
        if (lent != m_lent.end())
        {
            lent->second.ended = true;
            shutdown(lent->second.channel, SHUT_RDWR);
        }
        break;
    }
    case pool::Note::EngineMessages:
    {
        std::vector<std::string> messages =
            SplitMessages(note.text.data(), static_cast<int>(note.text.size()));
        m_engineMessages.messages.insert(m_engineMessages.messages.end(),
                                         std::make_move_iterator(messages.begin()),
                                         std::make_move_iterator(messages.end()));
        m_engineMessages.notKept += static_cast<std::uint64_t>(std::max(note.notKept, 0));
        break;
    }
    case pool::Note::StartFailed:
        break;
    }
    m_changed.notify_all();
    hold.unlock();
    if (handed)
        handed->handed.notify_one();
}

void ScriptPool::ForgetProcesses(bool keeperLost)
{
    for (const pid_t pid : m_live)
    {
        m_endings[pid] = kEndedWithKeeper;
        m_endingOrder.push_back(pid);
        const auto lent = m_lent.find(pid);
        if (lent != m_lent.end())
        {
            lent->second.ended = true;
            shutdown(lent->second.channel, SHUT_RDWR);
        }
        // A lost keeper's processes end with it (their death signal); what
        // their scripts started in their process groups goes with them. A
        // keeper told to end ends all that itself.
        if (keeperLost)
            kill(-pid, SIGKILL);
    }
    while (m_endingOrder.size() > kKeptEndings)
    {
        m_endings.erase(m_endingOrder.front());
        m_endingOrder.pop_front();
    }
    m_live.clear();
    for (const Process& process : m_idle)
        close(process.channel);
    m_idle.clear();
    m_changed.notify_all();
}

void ScriptPool::WakeWaiters()
{
    m_changed.notify_all();
    for (const std::shared_ptr<Waiter>& waiter : m_waiters)
        waiter->handed.notify_one();
}

void ScriptPool::Tell(Change change)
{
    if (m_watcher)
        m_watcher(change);
}

bool ScriptPool::Rest(Milliseconds pause)
{
    pollfd wake{m_wake, POLLIN, 0};
    return poll(&wake, 1, static_cast<int>(pause.count())) > 0;
}

std::shared_ptr<ScriptPool::Waiter> ScriptPool::Hand(Process process)
{
    if (m_ended)
    {
        close(process.channel);
        return nullptr;
    }
    if (m_waiters.empty())
    {
        m_idle.push_back(process);
        return nullptr;
    }
    std::shared_ptr<Waiter> first = std::move(m_waiters.front());
    m_waiters.pop_front();
    first->process = process;
    m_lent[process.pid] = Lent{process.channel, false};
    return first;
}

void ScriptPool::AwaitFirstProcess()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return !m_idle.empty() || m_ended; });
    if (m_idle.empty())
        throw std::runtime_error(kCannotStart + m_failure);
}

int ScriptPool::FreeProcesses()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_idle.size());
}

bool ScriptPool::Acquire(Process& process, bool& waited)
{
    std::unique_lock<std::mutex> hold(m_lock);
    waited = false;
    if (m_waiters.empty() && !m_idle.empty())
    {
        process = m_idle.back();
        m_idle.pop_back();
        m_lent[process.pid] = Lent{process.channel, false};
        return true;
    }
    if (!CanServe())
        return false;
    waited = true;
    const auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    waiter->handed.wait(hold,
                        [this, &waiter] { return waiter->process.channel >= 0 || !CanServe(); });
    if (waiter->process.channel < 0)
    {
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), waiter));
        return false;
    }
    process = waiter->process;
    return true;
}

void ScriptPool::Return(Process process)
{
    std::shared_ptr<Waiter> handed;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto lent = m_lent.find(process.pid);
        const bool ended = lent != m_lent.end() && lent->second.ended;
        if (lent != m_lent.end())
            m_lent.erase(lent);
        if (ended)
        {
            close(process.channel);
            return;
        }
        handed = Hand(process);
    }
    // Woken after the lock is let go, the waiter does not wake only to wait
    // for the lock.
    if (handed)
        handed->handed.notify_one();
}

void ScriptPool::Drop(Process process)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lent.erase(process.pid);
    close(process.channel);
}

std::string ScriptPool::EndingOf(pid_t pid)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, kEndingReportWait,
                       [this, pid] { return m_endings.count(pid) != 0 || m_ended; });
    const auto found = m_endings.find(pid);
    return found == m_endings.end() ? std::string() : found->second;
}

ScriptMessages ScriptPool::TakeEngineMessages()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ScriptMessages taken = std::move(m_engineMessages);
    m_engineMessages = ScriptMessages();
    return taken;
}

std::string ScriptPool::Failure()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failure;
}

std::string KeeperProgramPath()
{
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return pool::kKeeperProgram;
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + pool::kKeeperProgram;
}

int DefaultScriptProcesses()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(4, 2 * static_cast<int>(std::max(online, 1L)));
}
