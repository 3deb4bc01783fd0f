#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "connection/stop_signal.h"

// Accepts connections on listening sockets on a thread of its own and
// hands each one over at once. Accepting off the GUI thread keeps a
// connection's cost down to the accept and its worker's start, and a flood
// of clients cannot hold up the window.
class ConnectionAcceptor
{
public:
    // Takes an accepted connection's descriptor, and with it the duty to
    // close it. Runs on the accepting thread.
    using Handover = std::function<void(int connection)>;

    // Starts accepting on `listeners`, listening sockets that stay their
    // owner's to close. Throws std::system_error when the thread cannot be
    // started.
    ConnectionAcceptor(std::vector<int> listeners, Handover handover);
    // Shuts the listeners down, which refuses connections not yet accepted,
    // and waits for the thread: nothing is handed over once this returns.
    ~ConnectionAcceptor();

    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

private:
    void AcceptUntilQuit();
    // Accepts what has arrived on `listener` and hands it over; false when
    // the system is out of descriptors or memory.
    bool AcceptArrived(int listener);

    const std::vector<int> m_listeners;
    const Handover m_handover;
    StopSignal m_quit;
    // The destructor waits for it.
    std::thread m_thread;
};
