#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    // Starts the keeper at `program` with `processes` serving processes and
    // waits until the first is ready (for a bounded time). Throws
    // std::runtime_error whose what() the window shows.
    // The keeper is started from the pool's own thread and ends when that
    // thread does: the pool may be started from any thread.
    static std::shared_ptr<ScriptPool> Start(const std::string& program, int processes);
    // Closes the control socket and every channel still held: the keeper
    // ends all its processes and itself.
    ~ScriptPool();
    ScriptPool(const ScriptPool&) = delete;
    ScriptPool& operator=(const ScriptPool&) = delete;

    int Processes() const { return m_processes; }
    // Processes ready and free right now.
    int FreeProcesses();

    // Waits for a free process, first come first served; nothing is refused
    // for waiting. False when the pool can serve no more (its keeper ended):
    // Failure() says why. `waited` tells whether no process was free at once.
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
    // Why the pool serves no more; "" while it does.
    std::string Failure();

private:
    // A request waiting for a process; handed one directly when one frees up.
    struct Waiter
    {
        std::condition_variable handed;
        Process process;
    };

    ScriptPool(int processes, int control);
    // The pool's thread: starts the keeper, then reads its notes until the
    // control socket ends.
    void Run(std::string program, int keeperEnd);
    void TakeNote(const pool::ControlNote& note);
    // With m_lock held: gives `process` to the first waiter, who is returned
    // to be woken once the lock is let go, or keeps it.
    std::shared_ptr<Waiter> Hand(Process process);
    // Waits for the first process to be ready; throws when none comes.
    void AwaitFirstProcess();
    // Waits for the ended keeper, which the control socket's close ends.
    void ReapKeeper();

    const int m_processes;
    // The program's end of the control socket.
    const int m_control;
    std::thread m_thread;

    std::mutex m_lock; // guards everything below
    // Signalled when processes become ready, reports of ends arrive or the
    // pool ends.
    std::condition_variable m_changed;
    pid_t m_keeper = -1;
    // Free processes; the one freed last is lent first, its memory being the
    // likeliest to be in the processor's caches.
    std::vector<Process> m_idle;
    // Shared with the one who hands a waiter its process, who wakes it after
    // letting go of the lock, when the waiter may be gone already.
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    // How processes ended, by pid; the oldest reports are forgotten.
    std::map<pid_t, int> m_endings;
    std::deque<pid_t> m_endingOrder;
    ScriptMessages m_engineMessages;
    // Why no process can be had; "" while the pool serves.
    std::string m_failure;
    bool m_ended = false;
};

// The keeper program beside the running program's executable.
std::string KeeperProgramPath();

// The serving processes a pool has unless told otherwise: twice the online
// processors, at least four, so that a few slow scripts leave room for the
// rest.
int DefaultScriptProcesses();
