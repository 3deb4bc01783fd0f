#include "connection/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

bool WaitFor(int fd, short events, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

namespace
{
// recv without waiting: its result, a signal's interruption retried.
ssize_t ReceiveWithoutWait(int fd, char* into, std::size_t capacity)
{
    ssize_t got;
    do
        got = recv(fd, into, capacity, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got;
}
} // namespace

std::size_t ReceiveSome(int fd, char* into, std::size_t capacity,
                        std::chrono::milliseconds wait)
{
    if (capacity == 0 || wait.count() <= 0)
        return 0;
    // A request mostly arrives with its connection: take it at once and
    // wait only when nothing is there yet.
    ssize_t got = ReceiveWithoutWait(fd, into, capacity);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, wait))
        got = ReceiveWithoutWait(fd, into, capacity);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void SetReceiveTimeout(int fd, std::chrono::milliseconds wait)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait - seconds);
    timeval limit{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
    // Zero would mean no limit at all.
    if (wait.count() <= 0)
        limit = {0, 1};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::size_t ReceiveWaiting(int fd, char* into, std::size_t capacity)
{
    if (capacity == 0)
        return 0;
    ssize_t got;
    // A signal ends the wait early; the time-out then starts again.
    do
        got = recv(fd, into, capacity, 0);
    while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t ReceiveArrived(int fd, char* into, std::size_t capacity)
{
    const ssize_t got = ReceiveWithoutWait(fd, into, capacity);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

InputWait WaitForInput(int fd, int stopFd, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        // Rounded up: the wait never ends before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return InputWait::Ready; // the read that follows meets the fault
        // Input that is there already wins: the caller decides what a
        // request that arrived together with the stop means.
        if (watched[1].revents != 0)
            return InputWait::Ready;
        if (watched[0].revents != 0)
            return InputWait::Stopped;
        return InputWait::TimedOut;
    }
}

bool SendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stall)
{
    iovec vectors[kMaxSentPieces];
    std::size_t left = 0;
    for (const std::string_view piece : pieces)
    {
        if (piece.empty())
            continue;
        if (left == kMaxSentPieces)
            return false;
        vectors[left++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    iovec* next = vectors;
    while (left > 0)
    {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = left;
        // MSG_NOSIGNAL: a peer that went away must not end the process.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            auto done = static_cast<std::size_t>(sent);
            while (done > 0)
            {
                const std::size_t taken = std::min(done, next->iov_len);
                next->iov_base = static_cast<char*>(next->iov_base) + taken;
                next->iov_len -= taken;
                done -= taken;
                if (next->iov_len == 0)
                {
                    ++next;
                    --left;
                }
            }
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, stall))
            continue;
        return false;
    }
    return true;
}

void SendWithoutDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool InputPending(int fd)
{
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void DrainBeforeClose(int fd, std::chrono::milliseconds wait)
{
    constexpr std::size_t kDrainPiece = 16 * 1024;
    shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char dropped[kDrainPiece];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ReceiveSome(fd, dropped, sizeof dropped, left) == 0)
            return;
    }
}
