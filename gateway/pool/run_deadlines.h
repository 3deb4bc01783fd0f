// When each serving process's current run is past its time: the script's
// own time limit plus a margin, counted on the wall clock from the run's
// start or the script's last change of its limit. Kept in memory mapped
// before the forks, which the keeper and every serving process share: the
// serving process writes its slot, the keeper reads them all.
#ifndef QUORVEL_POOL_RUN_DEADLINES_H
#define QUORVEL_POOL_RUN_DEADLINES_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pool {

// A script's time limit counts CPU time; one that waits (sleep, a socket, a
// lock) uses little of it. This much more on the wall clock and the run is
// taken as stuck.
constexpr std::chrono::seconds kWatchdogMargin{10};

// Milliseconds of the monotonic clock, which every process reads alike.
std::int64_t MonotonicMilliseconds();

class RunDeadlines {
public:
    // Room for `slots` runs; throws std::runtime_error when the memory
    // cannot be mapped.
    explicit RunDeadlines(int slots);
    ~RunDeadlines();
    RunDeadlines(const RunDeadlines&) = delete;
    RunDeadlines& operator=(const RunDeadlines&) = delete;

    // Serving process: its run has `seconds` of time limit from now (0: no
    // limit, no deadline).
    void LimitFromNow(int slot, int seconds);
    // Serving process: no run.
    void Idle(int slot);

    // Keeper: whether the slot's run is past its deadline at `now`.
    bool Overdue(int slot, std::int64_t now) const;

private:
    // 0 for none.
    std::atomic<std::int64_t>* deadlines_;
    int slots_;
};

} // namespace pool

#endif // QUORVEL_POOL_RUN_DEADLINES_H
