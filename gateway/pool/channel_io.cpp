/*
 * Sends and receives that finish the whole job on a socket, retrying interrupted calls, so the
 * channel's frames are never cut short by a partial transfer.
 */
#include "channel_io.h"

#include <cerrno>

#include <sys/socket.h>

namespace pool {

// Each pass sends all remaining parts in one `sendmsg`, then steps past the parts fully written
// and trims the first one partly written. For example, with parts of 4 and 10 bytes and 7 sent,
// the first part is dropped and the second starts 3 bytes in with 7 left.
bool SendAll(int fd, iovec* parts, std::size_t count)
{
    while (count > 0) {
        // Empty parts are stepped over before sending, so that a `sendmsg` is only made while some
        // byte remains.
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

std::size_t ReceiveAll(int fd, void* into, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        // `MSG_WAITALL` can still return early on a signal or time-out, so the loop asks again for
        // what is missing. A return of 0 is end of file and stops it with a short count.
        const ssize_t n = recv(fd, static_cast<char*>(into) + got, length - got, MSG_WAITALL);
        // A receive time-out only says the sender is slow.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace pool
