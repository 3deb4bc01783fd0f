#pragma once

#include <atomic>

// Raised when the service stops. Each Start makes a new one, which the
// workers of that run share; a worker waiting for its connection's next
// request watches the descriptor together with its socket, so a Stop ends
// the wait at once.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Makes the descriptor readable, for good. Safe from any thread.
    void Raise();
    bool Raised() const;
    // Readable once raised; -1 if none could be made (then only Raised
    // tells, and waits end at their time-out).
    int Fd() const { return m_fd; }

private:
    int m_fd;
    // Read on every request: a flag costs no system call.
    std::atomic<bool> m_raised{false};
};
