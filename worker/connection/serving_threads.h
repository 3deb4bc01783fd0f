#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "connection/ready_set.h"
#include "connection/service_run.h"
#include "connection/thread_budget.h"

struct ServedConnection;

// The threads that serve a service's connections, all waiting in one ready
// set: whichever is free takes what comes next, a new connection on a
// listener (it accepts and serves it itself, without handing it over) or a
// parked connection with input. A thread serves a connection's requests
// for as long as they have arrived, then parks it and waits again; under
// load it mostly finds the next thing ready and does not sleep at all.
//
// As many threads run as there are processors; when a thread takes work
// and none is left waiting, it starts one more first (up to a bound), so a
// thread held by a slow script, a slow upload or a slow client never
// leaves the ready set unwatched. The extra ones end once they have not
// been needed for a few seconds.
//
// The threads hold this object while they live, so it may outlive its
// owner.
class ServingThreads : public std::enable_shared_from_this<ServingThreads>
{
public:
    // The ready set and its first threads. Throws std::system_error when
    // either cannot be made.
    static std::shared_ptr<ServingThreads> Start();
    ServingThreads(const ServingThreads&) = delete;
    ServingThreads& operator=(const ServingThreads&) = delete;

    // Accepts the connections of `listener` from now on, each served with
    // what `terms` gives it; false, with the system's reason, when it cannot.
    bool AddListener(int listener, ConnectionTerms terms, std::string& error);
    // Accepts nothing more from `listener`: once this returns no thread
    // touches it. Connections not yet accepted go with its close.
    void RemoveListener(int listener);
    // Serves a connection accepted elsewhere (its socket non-blocking, owned
    // from here on) once its first bytes come.
    void Adopt(NextConnection accepted);
    // Closes every parked connection and takes no more work; threads that
    // wait end at once, threads that serve once their connection is
    // through. Waits (`wait` at most) for the waiting ones; false when some
    // are not through.
    bool End(std::chrono::milliseconds wait);

    // How many threads run right now, serving or waiting.
    int Running() const { return m_alive.load(); }
    // How many connections a thread holds right now.
    int Serving() const { return m_serving.load(); }
    // How many connections are parked, held by no thread.
    std::size_t Parked() const { return m_ready.Parked(); }

private:
    explicit ServingThreads(int least);
    bool StartThread();
    static void* Run(void* self);
    void Serve();
    void ServeConnection(std::unique_ptr<ServedConnection> served);

    ReadySet m_ready;
    ThreadBudget m_budget;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_alive{0};
    std::atomic<int> m_serving{0};
};
