#pragma once

#include <atomic>

// Raised when the service stops. Each Start makes a new one, which the
// connections of that run share. The ready set watches its descriptor while
// it holds connections of the run, and closes those waiting between
// requests once it is raised; a connection in the middle of a request asks
// the flag before it takes another.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Sets the flag and makes the descriptor readable, for good. Safe from
    // any thread.
    void Raise();
    bool Raised() const;
    // Readable once raised; -1 if none could be made (then only Raised
    // tells, and parked connections end at their time-out).
    int Fd() const { return m_fd; }

private:
    int m_fd;
    // Read on every request: a flag costs no system call.
    std::atomic<bool> m_raised{false};
};
