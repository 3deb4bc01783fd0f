/*
 * Keeps one process-wide set of timeouts behind a lock; readers get a copy, so a later change
 * never alters one already taken.
 */
#include "connection/worker_timeouts.h"

#include <mutex>

namespace
{
std::mutex g_timeoutsLock; // guards g_timeouts
WorkerTimeouts g_timeouts;
} // namespace

WorkerTimeouts CurrentWorkerTimeouts()
{
    std::lock_guard<std::mutex> hold(g_timeoutsLock);
    return g_timeouts;
}

void SetWorkerTimeoutsForTesting(const WorkerTimeouts& timeouts)
{
    std::lock_guard<std::mutex> hold(g_timeoutsLock);
    g_timeouts = timeouts;
}
