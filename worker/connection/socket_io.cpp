/*
 * Socket reads and writes that never block inside the call itself: each first tries without
 * waiting, and only when the socket would block does WaitFor poll with what is left of a deadline.
 * ReceiveSome and DrainBeforeClose build on the non-blocking recv. SendAll moves forward through
 * an iovec array as partial writes land, so one sendmsg can carry several pieces. InputPending and
 * PeerClosed peek at one byte, which stays queued for the next read.
 */
#include "connection/socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

bool WaitFor(int fd, short events, std::chrono::milliseconds wait)
{
    // The deadline is fixed once, so polls repeated after signals share one wait rather than each
    // starting it anew.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Casting truncates toward zero, so a deadline less than 1 ms past still gets one poll
        // with no wait.
        if (left.count() < 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        // EINTR loops back to poll with the shorter time left; a timeout or any other error
        // reports not ready.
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

bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
} // namespace

Arrival ReceiveArrived(int fd, char* into, std::size_t capacity)
{
    if (capacity == 0)
        return Arrival{};
    const ssize_t got = ReceiveWithoutWait(fd, into, capacity);
    if (got > 0)
        return Arrival{static_cast<std::size_t>(got), false};
    // recv returning 0 is the peer's orderly close, and any failure other than would-block also
    // ends the connection; would-block alone is 0 bytes with more to come.
    return Arrival{0, got == 0 || !WouldBlock()};
}

std::size_t ReceiveSome(int fd, char* into, std::size_t capacity, std::chrono::milliseconds wait)
{
    if (capacity == 0 || wait.count() <= 0)
        return 0;
    // What a request sends mostly arrives with it: take it at once and wait
    // only when nothing is there yet.
    ssize_t got = ReceiveWithoutWait(fd, into, capacity);
    // Only would-block leads to a wait and one more try; a close or an error on the first try
    // returns 0 at once.
    if (got < 0 && WouldBlock() && WaitFor(fd, POLLIN, wait))
        got = ReceiveWithoutWait(fd, into, capacity);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool SendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stall, bool more)
{
    // Empty pieces are skipped and take no slot; more than kMaxSentPieces non-empty pieces return
    // false before anything is sent.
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
    // MSG_NOSIGNAL: a peer that went away must not end the process.
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    iovec* next = vectors;
    while (left > 0)
    {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = left;
        const ssize_t sent = sendmsg(fd, &message, flags);
        if (sent > 0)
        {
            // Moves past what went out: for example, 10 bytes sent from pieces of 6 and 8 finish
            // the first and leave 4 of the second, where the next sendmsg starts.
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
        // Each would-block waits up to `stall` afresh; a send of 0 or any other error gives false.
        if (sent < 0 && WouldBlock() && WaitFor(fd, POLLOUT, stall))
            continue;
        return false;
    }
    return true;
}

void SendWithoutDelay(int fd)
{
    const int on = 1;
    // A failure here is ignored, and the socket keeps its default batching.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool InputPending(int fd)
{
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool PeerClosed(int fd)
{
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // EINTR and would-block count as still open; only a close or another error counts as closed.
    return got == 0 || (got < 0 && !WouldBlock() && errno != EINTR);
}

void DrainBeforeClose(int fd, std::chrono::milliseconds wait)
{
    constexpr std::size_t kDrainPiece = 16 * 1024;
    // Closing the write side first gives the peer an end of stream while its remaining input is
    // still read.
    shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char dropped[kDrainPiece];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Each read waits only for what is left of the one deadline; once it has passed, the wait
        // is not positive, ReceiveSome returns 0, and the drain ends.
        if (ReceiveSome(fd, dropped, sizeof dropped, left) == 0)
            return;
    }
}
