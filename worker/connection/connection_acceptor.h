#pragma once

#include <functional>
#include <thread>

#include "connection/stop_signal.h"

// Accepts connections on a listening socket on a thread of its own and
// hands each one over at once. Accepting off the GUI thread keeps a
// connection's cost down to the accept and its worker's start, and a flood
// of clients cannot hold up the window.
class ConnectionAcceptor
{
public:
    // Takes an accepted connection's descriptor, and with it the duty to
    // close it. Runs on the accepting thread.
    using Handover = std::function<void(int connection)>;

    // Starts accepting on `listener`, a listening socket that stays its
    // owner's to close. Throws std::system_error when the thread cannot be
    // started.
    ConnectionAcceptor(int listener, Handover handover);
    // Shuts the listener down, which refuses connections not yet accepted,
    // and waits for the thread: nothing is handed over once this returns.
    ~ConnectionAcceptor();

    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

private:
    void AcceptUntilQuit();

    const int m_listener;
    const Handover m_handover;
    StopSignal m_quit;
    // The destructor waits for it.
    std::thread m_thread;
};
