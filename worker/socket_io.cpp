/*
 * Provides receive and send helpers for sockets that never block indefinitely: each waits with
 * poll against a steady-clock deadline, then calls recv or send without blocking. Interrupted
 * calls are retried.
 */
#include "socket_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace
{
// True when `events` became ready on `fd` within `wait`.
bool WaitFor(int fd, short events, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A zero remainder still polls once with no wait; only a passed deadline gives up.
        if (left.count() < 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        // Only EINTR loops again, and the remainder is recomputed so the total wait stays within
        // `wait`.
        if (ready == 0 || errno != EINTR)
            return false;
    }
}
} // namespace

std::size_t ReceiveSome(int fd, char* into, std::size_t capacity,
                        std::chrono::milliseconds wait)
{
    // A return of 0 covers no data before the wait ran out, a closed peer and an error alike.
    if (capacity == 0 || wait.count() <= 0 || !WaitFor(fd, POLLIN, wait))
        return 0;
    for (;;)
    {
        const ssize_t got = recv(fd, into, capacity, MSG_DONTWAIT);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

bool SendAll(int fd, const char* data, std::size_t length, std::chrono::milliseconds stall)
{
    while (length > 0)
    {
        // MSG_NOSIGNAL: a peer that went away must not end the process.
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // `stall` bounds each wait for room, not the whole send, so every write that makes
        // progress allows another full wait.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, stall))
            continue;
        return false;
    }
    return true;
}
