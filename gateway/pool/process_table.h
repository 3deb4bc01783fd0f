// The keeper's serving processes: started, told to the program, replaced
// when they end, ended all at once.
#ifndef QUORVEL_POOL_PROCESS_TABLE_H
#define QUORVEL_POOL_PROCESS_TABLE_H

#include <cstdint>
#include <vector>

#include <sys/types.h>

#include "serving_process.h"

namespace pool {

class FinishedRuns;
class RunDeadlines;

class ProcessTable {
public:
    ProcessTable(int processes, RunDeadlines& deadlines, FinishedRuns& runs, const KeeperState& keeper);

    // Starts every process that is due: all at first, then each replacement
    // once its pause is over. False when the program can no longer be told.
    bool StartDue(std::int64_t now);

    // A child of the keeper ended. A serving process is told to the program
    // and replaced (after a pause, for one that may be unable to start); any other child (one a script left, which the keeper
    // inherits) was only to be reaped. False when the program can no
    // longer be told.
    bool Ended(pid_t pid, int waitStatus, std::int64_t now);

    // Kills each process whose run is past its deadline.
    void EndOverdue(std::int64_t now);

    // Kills every serving process and waits for them.
    void EndAll();

private:
    struct Entry {
        pid_t pid = 0;              // 0: none running
        std::int64_t startedAt = 0; // when it was started
        std::int64_t startAt = 0;   // when to start the next, while none runs
        std::int64_t pause = 0;     // before the next start, when the last ended young without a run
    };

    std::vector<Entry> entries_;
    RunDeadlines& deadlines_;
    FinishedRuns& runs_;
    KeeperState keeper_;
};

} // namespace pool

#endif // QUORVEL_POOL_PROCESS_TABLE_H
