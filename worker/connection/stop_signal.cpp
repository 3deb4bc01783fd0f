#include "connection/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

StopSignal::StopSignal()
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

StopSignal::~StopSignal()
{
    if (m_fd >= 0)
        close(m_fd);
}

void StopSignal::Raise()
{
    // The flag first: whoever the descriptor wakes finds it set.
    m_raised.store(true);
    // Never read: the counter stays above zero, so it stays readable.
    const std::uint64_t one = 1;
    if (m_fd >= 0)
        (void)!write(m_fd, &one, sizeof one);
}

bool StopSignal::Raised() const
{
    return m_raised.load();
}
