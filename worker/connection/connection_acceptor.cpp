#include "connection/connection_acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace
{
// Out of descriptors or memory, the pause before the next try: connections
// ending meanwhile free some, and trying again at once would only spin.
constexpr int kRetryPauseMs = 50;
} // namespace

ConnectionAcceptor::ConnectionAcceptor(int listener, Handover handover)
    : m_listener(listener), m_handover(std::move(handover))
{
    // The accept waits; the end of the acceptor wakes it (see below).
    const int flags = fcntl(m_listener, F_GETFL);
    if (flags >= 0)
        fcntl(m_listener, F_SETFL, flags & ~O_NONBLOCK);
    m_thread = std::thread(&ConnectionAcceptor::AcceptUntilQuit, this);
}

ConnectionAcceptor::~ConnectionAcceptor()
{
    m_quit.Raise();
    // Shutting a listening socket down ends an accept waiting on it (it
    // fails with EINVAL), and every later one, at once.
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
}

void ConnectionAcceptor::AcceptUntilQuit()
{
    while (!m_quit.Raised())
    {
        // Connections start blocking: the workers wait with poll and read
        // and write without waiting themselves.
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
        {
            m_handover(connection);
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        {
            pollfd quit{m_quit.Fd(), POLLIN, 0};
            poll(&quit, m_quit.Fd() >= 0 ? 1 : 0, kRetryPauseMs);
        }
        // Anything else (a client that gave up before the accept, a signal,
        // the shutdown) just ends this turn.
    }
}
