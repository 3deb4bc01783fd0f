#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// How a process ended, from its wait status: "signal 11 (Segmentation
// fault)", "exit status 3".
std::string WaitStatusText(int waitStatus);

// What the keeper program is started with.
struct KeeperLaunch
{
    std::string program;
    int processes = 1;
};

// The pool's keeper program as a child of this program: started with its
// end of the control socket, watched for its end or a stop, and ended.
// The thread that starts it must live as long as it: the keeper's death
// signal follows that thread.
class KeeperProcess
{
public:
    // Starts the keeper with `keeperEnd` as its control socket (the caller
    // still closes its copy). Running() is false, with `error` set, when it
    // could not be started.
    KeeperProcess(const KeeperLaunch& launch, int keeperEnd, std::string& error);
    // Kills it if it still runs, and reaps it.
    ~KeeperProcess();
    KeeperProcess(const KeeperProcess&) = delete;
    KeeperProcess& operator=(const KeeperProcess&) = delete;

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // "" while it runs; otherwise what became of it ("ended: signal 9
    // (Killed)", "was stopped: signal 19 (Stopped (signal))"). A stopped
    // keeper can neither replace nor report processes: it is killed here.
    // Either way it has been reaped and Running() is false.
    std::string Lost();
    // Lets it end by itself for at most `wait` (the control socket's close
    // tells it to end its processes and itself), then kills it; reaps it.
    // How it ended, as Lost() says it; "" when it had to be killed.
    std::string End(std::chrono::milliseconds wait);

private:
    pid_t m_pid = -1;
};
