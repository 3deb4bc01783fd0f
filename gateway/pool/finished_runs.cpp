/*
 * Keeps one atomic flag per slot in an anonymous shared mapping made by the constructor, so that
 * processes forked afterwards see the same flags. Each flag starts false, and the destructor
 * unmaps the whole array.
 */
#include "finished_runs.h"

#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace pool
{

namespace
{

// Written by one process and read by another without a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "a slot's mark is lock-free");

std::size_t bytesFor(int slots)
{
    return sizeof(std::atomic<bool>) * static_cast<std::size_t>(slots);
}

} // namespace

FinishedRuns::FinishedRuns(int slots) : slots_(slots)
{
    void* memory =
        mmap(nullptr, bytesFor(slots), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
    {
        throw std::runtime_error("no shared memory for the processes' runs");
    }
    finished_ = static_cast<std::atomic<bool>*>(memory);
    for (int slot = 0; slot < slots; ++slot)
    {
        // The mapping is raw bytes: placement new makes each atomic a real object holding false.
        new (&finished_[slot]) std::atomic<bool>(false);
    }
}

FinishedRuns::~FinishedRuns()
{
    munmap(finished_, bytesFor(slots_));
}

} // namespace pool
