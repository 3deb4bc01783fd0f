/*
 * A flag built on a Linux futex word: Raise stores 1 and wakes one waiter, and a waiter sleeps in
 * the kernel only while the word still reads 0. The kernel checks the word before it sleeps, so a
 * Raise between the load and the sleep is not missed.
 */
#include "connection/wake_flag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace
{
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "a futex word is 32 bits");

void WaitWhileLowered(std::atomic<std::uint32_t>& word, const timespec* timeout)
{
    // Returns at once if the word is no longer 0; the result is ignored because callers load the
    // word again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0,
            timeout, nullptr, 0);
}
} // namespace

void WakeFlag::Raise()
{
    m_word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, 1,
            nullptr, nullptr, 0);
}

void WakeFlag::Wait()
{
    while (m_word.load(std::memory_order_acquire) == 0)
        WaitWhileLowered(m_word, nullptr);
}

bool WakeFlag::WaitFor(std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (m_word.load(std::memory_order_acquire) == 0)
    {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        // Splits what is left into whole seconds and nanoseconds, a relative timeout.
        const timespec wait{static_cast<std::time_t>(seconds.count()),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  left - seconds)
                                                  .count())};
        WaitWhileLowered(m_word, &wait);
    }
    return true;
}
