#include "connection/stop_signal.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    {
        const std::lock_guard<std::mutex> hold(m_readersLock);
        m_raised.store(true);
        for (const int socket : m_readers)
            shutdown(socket, SHUT_RD);
    }
    // Never read: the counter stays above zero, so it stays readable.
    const std::uint64_t one = 1;
    if (m_fd >= 0)
        (void)!write(m_fd, &one, sizeof one);
}

bool StopSignal::Raised() const
{
    return m_raised.load();
}

bool StopSignal::Enrol(int socket) const
{
    const std::lock_guard<std::mutex> hold(m_readersLock);
    if (m_raised.load())
        return false;
    m_readers.push_back(socket);
    return true;
}

void StopSignal::Leave(int socket) const
{
    const std::lock_guard<std::mutex> hold(m_readersLock);
    const auto found = std::find(m_readers.begin(), m_readers.end(), socket);
    if (found == m_readers.end())
        return;
    *found = m_readers.back();
    m_readers.pop_back();
}
