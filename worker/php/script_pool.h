#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "php/keeper_process.h"
#include "php/script_messages.h"

namespace pool
{
struct ControlNote;
}

// The processes that run scripts, each one script at a time, outside the
// program: a script that crashes or hangs takes its own process with it and
// nothing else, and scripts run side by side.
//
// A keeper program starts the engine once and forks the serving processes
// from it, so they share one opcode cache. It tells the program over a
// control socket when a process is ready (handing over the program's end of
// that process's channel), when one has ended, and what the engine said at
// its start. It replaces every process that ends, and when the control
// socket closes (the pool goes, or the program dies) it ends them all.
//
// A keeper that ends or is stopped after the start (a script killed it, say)
// is replaced by a new one, which starts the engine again; requests waiting
// for a process wait for the new keeper's. One that cannot start is tried
// again after a pause, and meanwhile scripts are refused with the reason.
class ScriptPool
{
public:
    // A serving process as the program reaches it: the program's end of its
    // channel, lent to one run at a time.
    struct Process
    {
        pid_t pid = 0;
        int channel = -1;
    };

    // What became of the pool after its start, as its holder is told.
    struct Change
    {
        enum Kind
        {
            Restarting, // the keeper was lost (`why` says how); a new one starts
            Serving,    // a new keeper's first process is ready
            Failed      // no keeper could be started (`why` says why); tried again later
        };
        Kind kind = Serving;
        std::string why;
        // Serving: what the new engine said at its start.
        ScriptMessages engineMessages;
    };
    // Called on the pool's thread; it must not call back into the pool.
    using Watcher = std::function<void(const Change&)>;

    // Starts the keeper at `program` with `processes` serving processes and
    // waits until the first is ready (for a bounded time). Throws
    // std::runtime_error whose what() the window shows.
    // The keeper is started from the pool's own thread and ends when that
    // thread does: the pool may be started from any thread. `watcher` hears
    // of every later change.
    static std::shared_ptr<ScriptPool> Start(const std::string& program, int processes,
                                             Watcher watcher = nullptr);
    // Closes the control socket and every channel still held: the keeper
    // ends all its processes and itself.
    ~ScriptPool();
    ScriptPool(const ScriptPool&) = delete;
    ScriptPool& operator=(const ScriptPool&) = delete;

    int Processes() const { return m_launch.processes; }
    // Processes ready and free right now.
    int FreeProcesses();

    // Waits for a free process, first come first served; nothing is refused
    // for waiting. False when the pool can serve no more (its keeper cannot
    // be started): Failure() says why. `waited` tells whether no process was
    // free at once.
    bool Acquire(Process& process, bool& waited);
    // A process whose run ended whole serves the next one.
    void Return(Process process);
    // Lets go of a process whose channel broke, or whose run is abandoned:
    // its channel closes, and the process ends at its next use of it (the
    // keeper replaces it).
    void Drop(Process process);
    // How the process `pid` ended ("signal 11 (Segmentation fault)", "exit
    // status 3"), as the keeper reports it; waits a short while for the
    // report. "" when none came.
    std::string EndingOf(pid_t pid);
    // The engine's messages of no request (its start) not handed out yet.
    ScriptMessages TakeEngineMessages();
    // Why the pool serves no scripts now; "" while it does, or while a new
    // keeper is on its way.
    std::string Failure();

private:
    // A request waiting for a process; handed one directly when one frees up.
    struct Waiter
    {
        std::condition_variable handed;
        Process process;
    };
    // How one keeper's life went.
    struct KeeperLife
    {
        bool served = false; // one of its processes was ready
        std::string lost;    // what became of it; "" when the pool ended it
    };

    ScriptPool(KeeperLaunch launch, Watcher watcher);
    // The pool's thread: keeps a keeper running until the pool ends.
    void Run();
    // Starts a keeper and reads its notes until it is lost or the pool ends;
    // `replacing` one that served before.
    KeeperLife Keep(bool replacing);
    // Reads the keeper's notes on `control` until it is lost or the pool
    // ends.
    KeeperLife Watch(KeeperProcess& keeper, int control, bool replacing);
    void TakeNote(const pool::ControlNote& note);
    // With m_lock held, after a keeper's end: its processes are let go, and
    // runs in them told; those of a `keeperLost` are ended with their process
    // groups.
    void ForgetProcesses(bool keeperLost);
    // With m_lock held: every waiter looks again whether it can go on.
    void WakeWaiters();
    // Tells the watcher, outside the lock.
    void Tell(Change change);
    // Waits for `pause`, or less if the pool ends; true when it ended.
    bool Rest(std::chrono::milliseconds pause);
    // With m_lock held: gives `process` to the first waiter, who is returned
    // to be woken once the lock is let go, or keeps it.
    std::shared_ptr<Waiter> Hand(Process process);
    // With m_lock held: whether waiting for a process can end well.
    bool CanServe() const { return !m_ended && m_failure.empty(); }
    // Waits for the first process to be ready; throws when none comes.
    void AwaitFirstProcess();

    const KeeperLaunch m_launch;
    const Watcher m_watcher;
    // Wakes the pool's thread at the pool's end.
    const int m_wake;
    std::thread m_thread;

    std::mutex m_lock; // guards everything below
    // Signalled when processes become ready, reports of ends arrive or the
    // pool ends.
    std::condition_variable m_changed;
    // Free processes; the one freed last is lent first, its memory being the
    // likeliest to be in the processor's caches.
    std::vector<Process> m_idle;
    // Processes lent to runs, by pid: the channel, closed by the run alone,
    // and whether the process has ended meanwhile.
    struct Lent
    {
        int channel = -1;
        bool ended = false;
    };
    std::map<pid_t, Lent> m_lent;
    // The current keeper's processes that have not ended, idle or lent.
    std::vector<pid_t> m_live;
    // Shared with the one who hands a waiter its process, who wakes it after
    // letting go of the lock, when the waiter may be gone already.
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    // How processes ended, by pid; the oldest reports are forgotten.
    std::map<pid_t, std::string> m_endings;
    std::deque<pid_t> m_endingOrder;
    ScriptMessages m_engineMessages;
    // Why no process can be had; "" while the pool serves.
    std::string m_failure;
    // The pool's end has begun: nothing more is started.
    bool m_ending = false;
    // No keeper will come any more.
    bool m_ended = false;
};

// The keeper program beside the running program's executable.
std::string KeeperProgramPath();

// The serving processes a pool has unless told otherwise: twice the online
// processors, at least four, so that a few slow scripts leave room for the
// rest.
int DefaultScriptProcesses();
