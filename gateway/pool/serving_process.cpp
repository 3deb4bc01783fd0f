#include "serving_process.h"

#include <cerrno>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "finished_runs.h"
#include "run_deadlines.h"
#include "serving_loop.h"

namespace pool {

namespace {

[[noreturn]] void serve(int channel, int slot, RunDeadlines& deadlines, FinishedRuns& runs, const KeeperState& keeper,
                        pid_t keeperPid)
{
    // A group of its own, which its scripts' children share: a script
    // signalling its group (kill 0) reaches only itself and its children,
    // and the pool's end takes the whole group.
    setpgid(0, 0);
    close(keeper.control);
    close(keeper.signals);
    // Ends with its keeper, also one killed before it could end its
    // processes itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeperPid) {
        _exit(1);
    }
    // Scripts' children end with SIGCHLD as anywhere.
    sigprocmask(SIG_SETMASK, &keeper.startMask, nullptr);
    ServeJobs(channel, deadlines, runs, slot);
    // Without module end: the engine and its shared cache are the keeper's.
    _exit(0);
}

} // namespace

StartedProcess StartServingProcess(int slot, RunDeadlines& deadlines, FinishedRuns& runs, const KeeperState& keeper)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return {};
    }
    deadlines.Idle(slot);
    runs.Starting(slot);
    const pid_t keeperPid = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        serve(ends[1], slot, deadlines, runs, keeper, keeperPid);
    }
    const int forkError = errno;
    if (pid > 0) {
        // Also here, so that the group is there before the keeper may end it.
        setpgid(pid, pid);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        errno = forkError;
        return {};
    }
    return {pid, ends[0]};
}

} // namespace pool
