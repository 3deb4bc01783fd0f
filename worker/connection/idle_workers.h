#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/service_run.h"

// Workers whose connection has ended wait here a short while to be handed
// the next accepted connection. Creating and ending a thread is the largest
// single cost of a short connection on this system; a waiting worker takes
// the next one for the price of a wake-up.
//
// Nothing queues here: a connection goes only to a worker that waits
// already, and otherwise gets a new worker at once.
class IdleWorkers
{
public:
    explicit IdleWorkers(std::size_t limit) : m_limit(limit) {}
    IdleWorkers(const IdleWorkers&) = delete;
    IdleWorkers& operator=(const IdleWorkers&) = delete;

    // Hands `next` to the worker that began waiting last (its memory is the
    // likeliest to be warm); false, with `next` untouched, when none waits.
    bool HandOver(NextConnection& next);
    // Waits up to `wait` to be handed a connection, into `next`. False when
    // none came, when as many workers wait as are kept, or after EndAll.
    bool Await(std::chrono::milliseconds wait, NextConnection& next);
    // Ends every wait at once, and makes later ones end without waiting.
    void EndAll();
    std::size_t Waiting() const;

private:
    struct Waiter;

    // Guards the list, m_ended, and the fields of each listed waiter.
    mutable std::mutex m_lock;
    // Most recent last.
    std::vector<Waiter*> m_waiting;
    const std::size_t m_limit;
    bool m_ended = false;
};
