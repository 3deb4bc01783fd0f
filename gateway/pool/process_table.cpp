#include "process_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "finished_runs.h"
#include "pool_channel.h"
#include "run_deadlines.h"

namespace pool {

namespace {

// A process that ends sooner than this after its start, before it finished
// a run, may end again at once (a broken extension, no memory): its
// replacement waits, longer each time, up to the longest pause. Only that
// slot waits; the others serve on. One that finished a run has shown that
// processes start: its end was its script's doing, and its replacement
// starts at once, as the requests that crash pace the crashes.
constexpr std::int64_t kShortLife = 1000;
constexpr std::int64_t kFirstPause = 100;
constexpr std::int64_t kLongestPause = 5000;
// After a failed fork.
constexpr std::int64_t kForkRetryPause = 1000;

// The children of the calling process (a single thread): those it started
// and, as the subreaper, every orphan below it.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid = 0; list >> pid;) {
        found.push_back(pid);
    }
    return found;
}

// Kills every child until none is left: a process that left its group
// (setsid) comes to the keeper once its parent is gone, and is killed then.
// Without the list of children, the groups alone were ended.
void EndDescendants()
{
    for (;;) {
        const std::vector<pid_t> left = children();
        for (const pid_t pid : left) {
            kill(pid, SIGKILL);
        }
        pid_t reaped;
        do {
            reaped = waitpid(-1, nullptr, left.empty() ? WNOHANG : 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped <= 0) {
            return;
        }
    }
}

} // namespace

ProcessTable::ProcessTable(int processes, RunDeadlines& deadlines, FinishedRuns& runs, const KeeperState& keeper)
    : entries_(static_cast<std::size_t>(processes)), deadlines_(deadlines), runs_(runs), keeper_(keeper)
{
}

bool ProcessTable::StartDue(std::int64_t now)
{
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
        Entry& entry = entries_[slot];
        if (entry.pid != 0 || entry.startAt > now) {
            continue;
        }
        const StartedProcess started = StartServingProcess(static_cast<int>(slot), deadlines_, runs_, keeper_);
        if (started.pid < 0) {
            std::fprintf(stderr, "%s: cannot start a PHP process: %s\n", kKeeperProgram, std::strerror(errno));
            entry.startAt = now + kForkRetryPause;
            continue;
        }
        entry.pid = started.pid;
        entry.startedAt = now;
        ControlNote ready;
        ready.kind = Note::ProcessReady;
        ready.pid = started.pid;
        ready.channel = started.programEnd;
        const bool told = SendNote(kControlDescriptor, ready);
        // The program's end lives on in the program alone, so that it sees
        // the channel end when the process does.
        close(started.programEnd);
        if (!told) {
            return false;
        }
    }
    return true;
}

bool ProcessTable::Ended(pid_t pid, int waitStatus, std::int64_t now)
{
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [pid](const Entry& e) { return e.pid == pid; });
    if (entry == entries_.end()) {
        return true;
    }
    entry->pid = 0;
    const bool young = now - entry->startedAt < kShortLife;
    const bool mayNotStart = young && !runs_.Any(static_cast<int>(entry - entries_.begin()));
    entry->pause = mayNotStart ? std::min(std::max(entry->pause * 2, kFirstPause), kLongestPause) : 0;
    entry->startAt = now + entry->pause;
    ControlNote ended;
    ended.kind = Note::ProcessEnded;
    ended.pid = pid;
    ended.waitStatus = waitStatus;
    ended.pause = static_cast<int>(entry->pause);
    return SendNote(kControlDescriptor, ended);
}

void ProcessTable::EndOverdue(std::int64_t now)
{
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
        if (entries_[slot].pid != 0 && deadlines_.Overdue(static_cast<int>(slot), now)) {
            kill(entries_[slot].pid, SIGKILL);
        }
    }
}

void ProcessTable::EndAll()
{
    // With the groups, what the scripts started and left (their children
    // share the process's group).
    for (const Entry& entry : entries_) {
        if (entry.pid != 0) {
            kill(-entry.pid, SIGKILL);
            kill(entry.pid, SIGKILL);
        }
    }
    for (Entry& entry : entries_) {
        entry.pid = 0;
    }
    EndDescendants();
}

} // namespace pool
