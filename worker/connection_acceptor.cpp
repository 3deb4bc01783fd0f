#include "connection_acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace
{
// Without a quit descriptor (none could be made), how often the flag is
// looked at.
constexpr int kQuitCheckMs = 100;
// Out of descriptors or memory, the pause before the next try: connections
// ending meanwhile free some, and trying again at once would only spin.
constexpr int kRetryPauseMs = 50;
} // namespace

ConnectionAcceptor::ConnectionAcceptor(int listener, Handover handover)
    : m_listener(listener), m_handover(std::move(handover))
{
    const int flags = fcntl(m_listener, F_GETFL);
    if (flags >= 0)
        fcntl(m_listener, F_SETFL, flags | O_NONBLOCK);
    m_thread = std::thread(&ConnectionAcceptor::AcceptUntilQuit, this);
}

ConnectionAcceptor::~ConnectionAcceptor()
{
    m_quit.Raise();
    m_thread.join();
}

void ConnectionAcceptor::AcceptUntilQuit()
{
    pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_quit.Fd(), POLLIN, 0}};
    const nfds_t watchedCount = m_quit.Fd() >= 0 ? 2 : 1;
    const int wait = m_quit.Fd() >= 0 ? -1 : kQuitCheckMs;
    while (!m_quit.Raised())
    {
        // Under load the next connection is mostly queued already: the
        // accept comes first, the wait only when there was none.
        // Connections start blocking: the workers wait with poll and read
        // and write without waiting themselves.
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
        {
            m_handover(connection);
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            poll(&watched[1], watchedCount - 1, kRetryPauseMs);
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            poll(watched, watchedCount, wait);
        // Anything else (a client that gave up before the accept, a signal)
        // just ends this turn.
    }
}
