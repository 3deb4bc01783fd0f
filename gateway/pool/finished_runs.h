// Whether each slot's current process has finished a run. Kept in memory
// mapped before the forks, which the keeper and every serving process share:
// the serving process marks its slot, the keeper reads it when the process
// ends.
#ifndef QUORVEL_POOL_FINISHED_RUNS_H
#define QUORVEL_POOL_FINISHED_RUNS_H

#include <atomic>

namespace pool
{

class FinishedRuns
{
public:
    // Room for `slots`; throws std::runtime_error when the memory cannot be
    // mapped.
    explicit FinishedRuns(int slots);
    ~FinishedRuns();
    FinishedRuns(const FinishedRuns&) = delete;
    FinishedRuns& operator=(const FinishedRuns&) = delete;

    // Keeper, before it starts the slot's next process.
    void Starting(int slot) { finished_[slot].store(false, std::memory_order_relaxed); }
    // Serving process, after each run.
    void Finished(int slot) { finished_[slot].store(true, std::memory_order_relaxed); }
    // Keeper, once the slot's process has ended.
    bool Any(int slot) const { return finished_[slot].load(std::memory_order_relaxed); }

private:
    std::atomic<bool>* finished_;
    int slots_;
};

} // namespace pool

#endif // QUORVEL_POOL_FINISHED_RUNS_H
