#pragma once

#include <chrono>

// How long a connection may wait between two requests.
constexpr std::chrono::milliseconds kConnectionIdleTime{5000};

// How long one connection may keep its worker waiting. The defaults are the
// server's; each connection gets them from the service's options when it
// starts, and tests give shorter ones so that a time-out case takes a
// fraction of a second.
struct WorkerTimeouts
{
    // Between two requests on one connection: the longest wait for the
    // next one to begin before the connection is closed without an answer.
    std::chrono::milliseconds idle{kConnectionIdleTime};
    // The whole request head, however it trickles in.
    std::chrono::milliseconds head{30000};
    // Each wait for more of a request body.
    std::chrono::milliseconds bodyIdle{30000};
    // Each write to a peer that does not read.
    std::chrono::milliseconds write{30000};
    // After the answer, the longest wait for a client that is still sending
    // to finish before the connection is closed.
    std::chrono::milliseconds linger{2000};
};
