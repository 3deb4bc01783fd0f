#include "process_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "pool_channel.h"
#include "run_deadlines.h"

namespace pool {

namespace {

// A process that ends sooner than this after its start may end again at
// once (a broken extension, no memory): its replacement waits, longer each
// time, up to the longest pause.
constexpr std::int64_t kShortLife = 1000;
constexpr std::int64_t kFirstPause = 100;
constexpr std::int64_t kLongestPause = 5000;
// After a failed fork.
constexpr std::int64_t kForkRetryPause = 1000;

} // namespace

ProcessTable::ProcessTable(int processes, RunDeadlines& deadlines, const KeeperState& keeper)
    : entries_(static_cast<std::size_t>(processes)), deadlines_(deadlines), keeper_(keeper)
{
}

bool ProcessTable::StartDue(std::int64_t now)
{
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
        Entry& entry = entries_[slot];
        if (entry.pid != 0 || entry.startAt > now) {
            continue;
        }
        const StartedProcess started = StartServingProcess(static_cast<int>(slot), deadlines_, keeper_);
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
    entry->pause = young ? std::min(std::max(entry->pause * 2, kFirstPause), kLongestPause) : 0;
    entry->startAt = now + entry->pause;
    ControlNote ended;
    ended.kind = Note::ProcessEnded;
    ended.pid = pid;
    ended.waitStatus = waitStatus;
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
    for (const Entry& entry : entries_) {
        if (entry.pid != 0) {
            kill(entry.pid, SIGKILL);
        }
    }
    for (Entry& entry : entries_) {
        while (entry.pid != 0 && waitpid(entry.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        entry.pid = 0;
    }
}

} // namespace pool
