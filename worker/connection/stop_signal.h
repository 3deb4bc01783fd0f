#pragma once

#include <atomic>
#include <mutex>
#include <vector>

// Raised when the service stops. Each Start makes a new one, which the
// workers of that run share. A worker waiting for its connection's first
// request watches the descriptor together with its socket; one waiting for
// a later request blocks in a read of its socket, which it enrols first.
// Either way a Stop ends the wait at once.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Makes the descriptor readable, for good, and ends the reads of the
    // enrolled sockets. Safe from any thread.
    void Raise();
    bool Raised() const;
    // Readable once raised; -1 if none could be made (then only Raised
    // tells, and waits end at their time-out).
    int Fd() const { return m_fd; }

    // Before a blocking read of `socket`: Raise shuts the socket's receiving
    // side, so that the read returns at once (with what has arrived, if
    // anything). False, enrolling nothing, once raised. Leave must follow
    // before the socket is closed.
    bool Enrol(int socket) const;
    void Leave(int socket) const;

private:
    int m_fd;
    // Raise and the enrolments take turns, so that no read starts unseen
    // after a Stop.
    mutable std::mutex m_readersLock;
    mutable std::vector<int> m_readers;
    // Read on every request: a flag costs no system call.
    std::atomic<bool> m_raised{false};
};
