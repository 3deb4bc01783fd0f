#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// A flag that one thread raises once and another waits for, at the least
// cost the system allows: raising takes one system call and no lock, so the
// waiter is not woken only to wait again for a lock its waker still holds.
//
// The waiter may let the flag go once it has seen it raised, while the
// raising thread may still be waking it: waking a futex word that is gone
// wakes nobody, or a waiter that checks its own word again (the C library's
// locks rely on the same). It must not let it go before: raising writes to
// the flag.
class WakeFlag
{
public:
    void Raise();
    // Waits until raised; true when raised, false when `timeout` passed.
    bool WaitFor(std::chrono::milliseconds timeout);
    void Wait();

private:
    std::atomic<std::uint32_t> m_word{0};
};
