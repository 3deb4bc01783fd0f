#include "php/script_pool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "pool/pool_channel.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// How long Start waits for the first process: the engine's start with its
// extensions and opcode cache, and one fork.
const auto kStartWait = std::chrono::seconds(15);
// How long a run whose process vanished waits for the keeper's report of
// how it ended: the keeper learns it from the same death.
const auto kEndingReportWait = std::chrono::seconds(1);
// Reports of ended processes kept for runs that ask late.
const std::size_t kKeptEndings = 256;
// How long the pool's end waits for the keeper to go by itself before it
// is killed.
const auto kKeeperEndWait = std::chrono::seconds(2);
const auto kKeeperEndPoll = std::chrono::milliseconds(5);
const char* const kCannotStart = "Cannot start the PHP processes: ";

std::string HowItEnded(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
    {
        const int signal = WTERMSIG(waitStatus);
        const char* description = sigdescr_np(signal);
        return "signal " + std::to_string(signal)
               + (description ? " (" + std::string(description) + ")" : std::string());
    }
    if (WIFEXITED(waitStatus))
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    return "wait status " + std::to_string(waitStatus);
}

// Starts the keeper with `keeperEnd` as its control socket, at the known
// descriptor and as the only one of this program it gets, with the signal
// dispositions and mask a fresh program has. The pid, or -1 with `error`.
//
// It gets a process group of its own, which its serving processes share: a
// terminal's Ctrl-C reaches the program alone, which stops as Stop does and
// lets running scripts finish; the keeper and its processes still end with
// the program however it ends. Reading from a terminal is for the foreground
// group only, so scripts read their standard input from /dev/null, as under
// php-fpm.
pid_t SpawnKeeper(const std::string& program, int processes, int keeperEnd, std::string& error)
{
    // dup2 onto itself would leave close-on-exec set.
    int source = keeperEnd;
    if (source == pool::kControlDescriptor)
        source = fcntl(keeperEnd, F_DUPFD_CLOEXEC, pool::kControlDescriptor + 1);
    if (source < 0)
    {
        error = std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, source, pool::kControlDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, pool::kControlDescriptor + 1);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    std::string count = std::to_string(processes);
    std::string name = program;
    std::string option = "--processes";
    char* arguments[] = {name.data(), option.data(), count.data(), nullptr};
    pid_t keeper = -1;
    const int failed = posix_spawn(&keeper, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (source != keeperEnd)
        close(source);
    if (failed != 0)
    {
        error = program + ": " + std::strerror(failed);
        return -1;
    }
    return keeper;
}
} // namespace

std::shared_ptr<ScriptPool> ScriptPool::Start(const std::string& program, int processes)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(kCannotStart + std::string(std::strerror(errno)));
    std::shared_ptr<ScriptPool> started(new ScriptPool(std::max(processes, 1), ends[0]));
    try
    {
        started->m_thread = std::thread(&ScriptPool::Run, started.get(), program, ends[1]);
    }
    catch (const std::system_error& error)
    {
        close(ends[1]);
        throw std::runtime_error(kCannotStart + std::string(error.what()));
    }
    // Thrown from here, the pool's end undoes the start.
    started->AwaitFirstProcess();
    return started;
}

ScriptPool::ScriptPool(int processes, int control) : m_processes(processes), m_control(control)
{
}

ScriptPool::~ScriptPool()
{
    // Ends the thread's wait for notes, and tells the keeper to end.
    shutdown(m_control, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    close(m_control);
    for (const Process& process : m_idle)
        close(process.channel);
    ReapKeeper();
}

void ScriptPool::Run(std::string program, int keeperEnd)
{
    std::string error;
    const pid_t keeper = SpawnKeeper(program, m_processes, keeperEnd, error);
    close(keeperEnd);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_keeper = keeper;
        if (keeper < 0)
            m_failure = error;
    }
    if (keeper >= 0)
    {
        pool::ControlNote note;
        while (pool::ReceiveNote(m_control, note))
            TakeNote(note);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    if (m_failure.empty())
        m_failure = "the PHP processes have ended";
    m_changed.notify_all();
    for (const std::shared_ptr<Waiter>& waiter : m_waiters)
        waiter->handed.notify_one();
}

void ScriptPool::TakeNote(const pool::ControlNote& note)
{
    std::shared_ptr<Waiter> handed;
    std::unique_lock<std::mutex> hold(m_lock);
    switch (note.kind)
    {
    case pool::Note::ProcessReady:
        if (note.channel >= 0)
            handed = Hand(Process{note.pid, note.channel});
        break;
    case pool::Note::ProcessEnded:
    {
        m_endings[note.pid] = note.waitStatus;
        m_endingOrder.push_back(note.pid);
        if (m_endingOrder.size() > kKeptEndings)
        {
            m_endings.erase(m_endingOrder.front());
            m_endingOrder.pop_front();
        }
        // A process that ended while free is not lent any more.
        const auto ended = std::find_if(m_idle.begin(), m_idle.end(),
                                        [&note](const Process& p) { return p.pid == note.pid; });
        if (ended != m_idle.end())
        {
            close(ended->channel);
            m_idle.erase(ended);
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
        m_failure = note.text;
        break;
    }
    m_changed.notify_all();
    hold.unlock();
    if (handed)
        handed->handed.notify_one();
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
    return first;
}

void ScriptPool::AwaitFirstProcess()
{
    std::unique_lock<std::mutex> hold(m_lock);
    const bool settled = m_changed.wait_for(hold, kStartWait, [this] {
        return !m_idle.empty() || !m_failure.empty() || m_ended;
    });
    if (!m_idle.empty())
        return;
    if (!settled)
        throw std::runtime_error(kCannotStart + std::string("none was ready after ")
                                 + std::to_string(kStartWait.count()) + " s");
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
        return true;
    }
    if (m_ended)
        return false;
    waited = true;
    const auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    waiter->handed.wait(hold, [this, &waiter] { return waiter->process.channel >= 0 || m_ended; });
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
        handed = Hand(process);
    }
    // Woken after the lock is let go, the waiter does not wake only to wait
    // for the lock.
    if (handed)
        handed->handed.notify_one();
}

void ScriptPool::Drop(Process process)
{
    close(process.channel);
}

std::string ScriptPool::EndingOf(pid_t pid)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, kEndingReportWait,
                       [this, pid] { return m_endings.count(pid) != 0 || m_ended; });
    const auto found = m_endings.find(pid);
    return found == m_endings.end() ? std::string() : HowItEnded(found->second);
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

void ScriptPool::ReapKeeper()
{
    if (m_keeper < 0)
        return;
    const auto deadline = Clock::now() + kKeeperEndWait;
    for (;;)
    {
        const pid_t reaped = waitpid(m_keeper, nullptr, WNOHANG);
        if (reaped != 0 && !(reaped < 0 && errno == EINTR))
            return;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kKeeperEndPoll);
    }
    kill(m_keeper, SIGKILL);
    while (waitpid(m_keeper, nullptr, 0) < 0 && errno == EINTR)
    {
    }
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
