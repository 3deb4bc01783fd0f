#include "connection/connection_acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace
{
// Out of descriptors or memory, the pause before the next try.
constexpr int kRetryPauseMs = 50;
} // namespace

ConnectionAcceptor::ConnectionAcceptor(std::vector<int> listeners, Handover handover)
    : m_listeners(std::move(listeners)), m_handover(std::move(handover))
{
    // One thread waits on every listener, and takes what arrived on each
    // without waiting in the accept.
    for (const int listener : m_listeners)
    {
        const int flags = fcntl(listener, F_GETFL);
        if (flags >= 0)
            fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    }
    m_thread = std::thread(&ConnectionAcceptor::AcceptUntilQuit, this);
}

ConnectionAcceptor::~ConnectionAcceptor()
{
    m_quit.Raise();
    // A listening socket shut down refuses every later connection at once.
    for (const int listener : m_listeners)
        shutdown(listener, SHUT_RDWR);
    m_thread.join();
}

void ConnectionAcceptor::AcceptUntilQuit()
{
    std::vector<pollfd> watched;
    for (const int listener : m_listeners)
        watched.push_back({listener, POLLIN, 0});
    watched.push_back({m_quit.Fd(), POLLIN, 0});
    // Without a quit descriptor the shutdown of the listeners ends the wait.
    const nfds_t count = watched.size() - (m_quit.Fd() >= 0 ? 0 : 1);
    while (!m_quit.Raised())
    {
        if (poll(watched.data(), count, -1) <= 0)
            continue;
        bool exhausted = false;
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
            if (watched[i].revents != 0 && !AcceptArrived(m_listeners[i]))
                exhausted = true;
        if (exhausted)
        {
            pollfd quit{m_quit.Fd(), POLLIN, 0};
            poll(&quit, m_quit.Fd() >= 0 ? 1 : 0, kRetryPauseMs);
        }
    }
}

bool ConnectionAcceptor::AcceptArrived(int listener)
{
    while (!m_quit.Raised())
    {
        // Connections start blocking: the workers wait with poll and read
        // and write without waiting themselves.
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
        {
            m_handover(connection);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // Out of descriptors or memory, the pause before the next try:
        // connections ending meanwhile free some, and trying again at once
        // would only spin.
        return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    }
    return true;
}
