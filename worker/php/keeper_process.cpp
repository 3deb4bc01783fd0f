#include "php/keeper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "pool/pool_channel.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kEndPoll = std::chrono::milliseconds(5);

// Starts the keeper with `keeperEnd` as its control socket, at the known
// descriptor and as the only one of this program it gets, with the signal
// dispositions and mask a fresh program has. The pid, or -1 with `error`.
//
// It gets a process group of its own: a terminal's Ctrl-C reaches the
// program alone, which stops as Stop does and lets running scripts finish,
// and no signal a script sends to its own group reaches the program. The
// keeper and its processes still end with the program however it ends.
// Reading from a terminal is for the foreground group only, so scripts read
// their standard input from /dev/null, as under php-fpm.
pid_t SpawnKeeper(const KeeperLaunch& launch, int keeperEnd, std::string& error)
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

    std::string count = std::to_string(launch.processes);
    std::string name = launch.program;
    std::string option = "--processes";
    char* arguments[] = {name.data(), option.data(), count.data(), nullptr};
    pid_t keeper = -1;
    const int failed =
        posix_spawn(&keeper, launch.program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (source != keeperEnd)
        close(source);
    if (failed != 0)
    {
        error = launch.program + ": " + std::strerror(failed);
        return -1;
    }
    return keeper;
}
} // namespace

std::string WaitStatusText(int waitStatus)
{
    const auto signalText = [](int signal) {
        const char* description = sigdescr_np(signal);
        return "signal " + std::to_string(signal) +
               (description ? " (" + std::string(description) + ")" : std::string());
    };
    if (WIFSIGNALED(waitStatus))
        return signalText(WTERMSIG(waitStatus));
    if (WIFSTOPPED(waitStatus))
        return signalText(WSTOPSIG(waitStatus));
    if (WIFEXITED(waitStatus))
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    return "wait status " + std::to_string(waitStatus);
}

KeeperProcess::KeeperProcess(const KeeperLaunch& launch, int keeperEnd, std::string& error)
    : m_pid(SpawnKeeper(launch, keeperEnd, error))
{
}

KeeperProcess::~KeeperProcess()
{
    End(std::chrono::milliseconds(0));
}

std::string KeeperProcess::Lost()
{
    if (m_pid <= 0)
        return "was not started";
    int status = 0;
    pid_t changed;
    do
        changed = waitpid(m_pid, &status, WNOHANG | WUNTRACED);
    while (changed < 0 && errno == EINTR);
    if (changed == 0)
        return "";
    if (changed > 0 && WIFSTOPPED(status))
    {
        End(std::chrono::milliseconds(0));
        return "was stopped: " + WaitStatusText(status);
    }
    m_pid = -1;
    // Reaped by someone else, it is gone all the same.
    return changed < 0 ? "ended" : "ended: " + WaitStatusText(status);
}

std::string KeeperProcess::End(std::chrono::milliseconds wait)
{
    if (m_pid <= 0)
        return "";
    const auto deadline = Clock::now() + wait;
    for (;;)
    {
        int status = 0;
        const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
        if (reaped != 0 && !(reaped < 0 && errno == EINTR))
        {
            m_pid = -1;
            return reaped < 0 ? "ended" : "ended: " + WaitStatusText(status);
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kEndPoll);
    }
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
    return "";
}
