// The pool keeper: starts the engine once, forks the processes that run
// scripts from it (so they share its opcode cache), replaces those that
// end, and ends them all when the program that started it goes away.
// It runs no script itself.
//
//   quorvelplus-php --processes N     (the control socket on descriptor 3)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "finished_runs.h"
#include "pool_channel.h"
#include "process_table.h"
#include "quorvel_php.h"
#include "run_deadlines.h"

namespace {

constexpr int kMaxProcesses = 256;
// How often the keeper looks at the runs' deadlines and due replacements.
constexpr int kTickMilliseconds = 250;

int processCount(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--processes") != 0) {
        return 0;
    }
    char* end = nullptr;
    const long count = std::strtol(argv[2], &end, 10);
    return *argv[2] != '\0' && *end == '\0' && count >= 1 && count <= kMaxProcesses ? static_cast<int>(count) : 0;
}

bool controlSocketGiven()
{
    struct stat info;
    return fstat(pool::kControlDescriptor, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool tell(pool::Note kind, std::string text, int notKept = 0)
{
    pool::ControlNote note;
    note.kind = kind;
    note.notKept = notKept;
    pool::KeepWholeMessages(text, note.notKept, pool::kMaxNoteText);
    note.text = std::move(text);
    return pool::SendNote(pool::kControlDescriptor, note);
}

// What the engine said at its start (a broken INI line, a missing
// extension): the program shows it, as no request runs for it.
bool tellEngineMessages()
{
    int length = 0;
    int notKept = 0;
    const char* messages = extGetEngineMessages(&length, &notKept);
    if (messages == nullptr) {
        return true;
    }
    return tell(pool::Note::EngineMessages, std::string(messages, static_cast<std::size_t>(length)), notKept);
}

// True when the program closed its end (or the socket broke). What the
// program sends is not read otherwise.
bool controlEnded()
{
    char ignored[64];
    const ssize_t received = recv(pool::kControlDescriptor, ignored, sizeof ignored, MSG_DONTWAIT);
    return received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

enum class Signalled { Nothing, EndAsked, ProgramGone };

// Reaps the children that ended; whether the keeper was asked to end (its
// death signal: the program went away), or can no longer tell the program.
Signalled reapChildren(pool::ProcessTable& table, int signals)
{
    bool endAsked = false;
    signalfd_siginfo pending;
    while (read(signals, &pending, sizeof pending) == sizeof pending) {
        endAsked = endAsked || pending.ssi_signo == SIGTERM;
    }
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (!table.Ended(pid, status, pool::MonotonicMilliseconds())) {
            return Signalled::ProgramGone;
        }
    }
    return endAsked ? Signalled::EndAsked : Signalled::Nothing;
}

// Until the program goes away.
void keepPool(pool::ProcessTable& table, int signals)
{
    for (;;) {
        const std::int64_t now = pool::MonotonicMilliseconds();
        if (!table.StartDue(now)) {
            return;
        }
        table.EndOverdue(now);
        pollfd watched[2] = {{pool::kControlDescriptor, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(watched, 2, kTickMilliseconds) < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: %s\n", pool::kKeeperProgram, std::strerror(errno));
            return;
        }
        if (watched[0].revents != 0 && controlEnded()) {
            return;
        }
        if (watched[1].revents != 0 && reapChildren(table, signals) != Signalled::Nothing) {
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const pid_t spawner = getppid();
    const int processes = processCount(argc, argv);
    if (processes == 0) {
        std::fprintf(stderr, "usage: %s --processes N (1 to %d), the control socket on descriptor %d\n",
                     pool::kKeeperProgram, kMaxProcesses, pool::kControlDescriptor);
        return 2;
    }
    // Told to end with the program, also when it is killed itself; a
    // program gone before this took effect leaves the keeper with another
    // parent. A signal it can catch, so that it ends its processes and what
    // their scripts left before it goes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != spawner || !controlSocketGiven()) {
        return 1;
    }
    // A script writing to a closed pipe or socket gets an error, as it does
    // under PHP's own command line interface.
    std::signal(SIGPIPE, SIG_IGN);
    // Children that scripts start and leave come to the keeper when their
    // parent ends, and are reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pool::KeeperState keeper{pool::kControlDescriptor, -1, {}};
    sigset_t watchedSignals;
    sigemptyset(&watchedSignals);
    sigaddset(&watchedSignals, SIGCHLD);
    sigaddset(&watchedSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &watchedSignals, &keeper.startMask);
    keeper.signals = signalfd(-1, &watchedSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (keeper.signals < 0) {
        tell(pool::Note::StartFailed, std::string("the PHP process keeper cannot watch its processes: ") +
                                          std::strerror(errno));
        return 1;
    }

    const bool started = extStartEngine() == 0;
    if (!tellEngineMessages()) {
        return 1;
    }
    if (!started) {
        tell(pool::Note::StartFailed, "the PHP engine did not start");
        return 1;
    }
    try {
        pool::RunDeadlines deadlines(processes);
        pool::FinishedRuns runs(processes);
        pool::ProcessTable table(processes, deadlines, runs, keeper);
        keepPool(table, keeper.signals);
        table.EndAll();
    } catch (const std::exception& error) {
        tell(pool::Note::StartFailed, error.what());
        return 1;
    }
    return 0;
}
