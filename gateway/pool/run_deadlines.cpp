/*
 * Keeps one deadline per slot in an anonymous MAP_SHARED mapping, so processes forked afterwards
 * read and write the same words. Each deadline is a lock-free atomic holding monotonic-clock
 * milliseconds, with 0 meaning no deadline. A serving process sets its slot with LimitFromNow or
 * clears it with Idle. The keeper passes its own MonotonicMilliseconds reading to Overdue.
 */
#include "run_deadlines.h"

#include <ctime>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace pool {

namespace {

// Slots are written by one process and read by another without a lock.
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "a deadline is one lock-free word");

std::size_t bytesFor(int slots)
{
    return sizeof(std::atomic<std::int64_t>) * static_cast<std::size_t>(slots);
}

} // namespace

std::int64_t MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

RunDeadlines::RunDeadlines(int slots) : slots_(slots)
{
    void* memory = mmap(nullptr, bytesFor(slots), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error("no shared memory for the watchdog");
    }
    deadlines_ = static_cast<std::atomic<std::int64_t>*>(memory);
    for (int slot = 0; slot < slots; ++slot) {
        new (&deadlines_[slot]) std::atomic<std::int64_t>(0);
    }
}

RunDeadlines::~RunDeadlines()
{
    munmap(deadlines_, bytesFor(slots_));
}

void RunDeadlines::LimitFromNow(int slot, int seconds)
{
    // A non-positive limit clears the deadline. For example, 30 seconds with the 10-second margin
    // gives now + 40000 ms.
    const std::int64_t deadline =
        seconds > 0 ? MonotonicMilliseconds() + (seconds + kWatchdogMargin.count()) * std::int64_t{1000} : 0;
    deadlines_[slot].store(deadline, std::memory_order_relaxed);
}

void RunDeadlines::Idle(int slot)
{
    deadlines_[slot].store(0, std::memory_order_relaxed);
}

bool RunDeadlines::Overdue(int slot, std::int64_t now) const
{
    const std::int64_t deadline = deadlines_[slot].load(std::memory_order_relaxed);
    // Zero is excluded, so an idle slot is never overdue.
    return deadline != 0 && now >= deadline;
}

} // namespace pool
