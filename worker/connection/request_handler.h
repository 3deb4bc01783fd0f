#pragma once

#include <atomic>
#include <memory>

#include <wx/thread.h>

#include "connection/idle_workers.h"
#include "serve/settings.h"

class RequestLog;
class StopSignal;

// A connection's thread: serves one accepted connection at a time
// (Converse), then waits a short while to be handed the next accepted one
// (IdleWorkers), and otherwise ends and deletes itself.
//
// A wxThread: it takes a stack size, so workers live on small stacks.
class CRequestHandler : public wxThread
{
public:
    // Gives the accepted `connection` (a descriptor, owned from here on) to
    // a waiting worker, or else constructs a worker for it and starts its
    // thread; any thread may call it. If the thread cannot be started, the
    // connection is closed and the worker deleted here; the caller keeps no
    // reference either way.
    // Once `stop` is raised the connection takes no further request.
    static void Launch(int connection, const ServingSettings& settings,
                       std::shared_ptr<RequestLog> log,
                       std::shared_ptr<const StopSignal> stop = nullptr);

    ~CRequestHandler() override;

    // How many workers exist right now (constructed and not yet deleted),
    // serving or waiting for a connection.
    static int Running();
    // How many workers hold a connection right now.
    static int Serving();
    // How many workers wait for a next connection.
    static int Waiting();
    // For the program's end: wakes the workers that wait for a connection
    // and waits (a second at most) until their threads are gone; false when
    // some are not. None waits after this. Workers still serving are left
    // to finish.
    static bool EndIdleWorkers();

protected:
    ExitCode Entry() override;

private:
    explicit CRequestHandler(NextConnection&& connection);

    // Waits to be handed the next connection into m_next; false when none
    // came and the thread is to end.
    bool TakeNextConnection();
    static IdleWorkers& Idle();

    // The connection in hand and what it is served with; the socket is -1
    // once the connection is served.
    NextConnection m_next;

    // Workers alive, so the program's end can tell whether any thread may
    // still run; and those of them that hold a connection.
    static std::atomic<int> ms_running;
    static std::atomic<int> ms_serving;
    // Worker threads whose connection has ended, from then until they take
    // the next one or have ended altogether: the count goes down only when
    // the thread's thread-local objects go (ThreadEnd), after the class
    // library's last step on it.
    static std::atomic<int> ms_idleThreads;
    struct ThreadEnd
    {
        ~ThreadEnd();
    };
};
