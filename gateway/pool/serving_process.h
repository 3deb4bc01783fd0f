// A serving process forked from the keeper, with a channel of its own.
#ifndef QUORVEL_POOL_SERVING_PROCESS_H
#define QUORVEL_POOL_SERVING_PROCESS_H

#include <csignal>

#include <sys/types.h>

namespace pool {

class FinishedRuns;
class RunDeadlines;

// What a serving process must not keep of the keeper's, and the signal
// mask the keeper started with.
struct KeeperState {
    int control;
    int signals;
    sigset_t startMask;
};

struct StartedProcess {
    pid_t pid = -1;      // -1 when it could not be started (errno tells why)
    int programEnd = -1; // the program's end of the channel, for the keeper to pass on and close
};

// Forks a process that serves jobs for `slot` until its channel ends.
StartedProcess StartServingProcess(int slot, RunDeadlines& deadlines, FinishedRuns& runs, const KeeperState& keeper);

} // namespace pool

#endif // QUORVEL_POOL_SERVING_PROCESS_H
