#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "connection/idle_workers.h"
#include "connection/service_run.h"

// The request workers of one service. Each serves one accepted connection
// at a time on a thread of its own (CRequestHandler), then waits a short
// while to be handed the next accepted one (IdleWorkers), and otherwise
// ends. Workers hold this object while they live, so it may outlive its
// service.
class Workers : public std::enable_shared_from_this<Workers>
{
public:
    Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Gives `connection` (its socket owned from here on) to a waiting
    // worker, or else starts a worker for it; any thread may call it. If no
    // thread can be started, the connection is closed here.
    void Launch(NextConnection connection);

    // How many workers exist right now, serving or waiting for a connection.
    int Running() const { return m_running.load(); }
    // How many of them hold a connection.
    int Serving() const { return m_serving.load(); }
    // How many wait for a next connection.
    int Waiting() const;
    // Wakes the workers that wait for a connection and waits (`wait` at
    // most) until their threads are through; false when some are not. None
    // waits after this; workers still serving are left to finish.
    bool EndIdle(std::chrono::milliseconds wait);

private:
    friend class CRequestHandler;

    IdleWorkers m_idle;
    std::atomic<int> m_running{0};
    std::atomic<int> m_serving{0};
    // Workers whose connection has ended, from then until they take the
    // next one or their thread is through.
    std::atomic<int> m_idleThreads{0};
};

// A worker's thread: serves the connection it was started with, then each
// one it is handed, and deletes itself when it ends.
class CRequestHandler
{
public:
    // Starts a worker of `workers` on a thread of its own with a small
    // stack; false, with `connection` untouched, when no thread can be made.
    static bool Start(std::shared_ptr<Workers> workers, NextConnection& connection);
    ~CRequestHandler();
    CRequestHandler(const CRequestHandler&) = delete;
    CRequestHandler& operator=(const CRequestHandler&) = delete;

private:
    CRequestHandler(std::shared_ptr<Workers> workers, NextConnection&& connection);
    static void* Run(void* handler);
    void Entry();
    // Waits to be handed the next connection into m_next; false when none
    // came and the thread is to end.
    bool TakeNextConnection();

    const std::shared_ptr<Workers> m_workers;
    // The connection in hand and what it is served with; the socket is -1
    // once the connection is served.
    NextConnection m_next;
};
