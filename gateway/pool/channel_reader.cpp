/*
 * Buffered reading of the channel's socket. `fill` refills the one buffer from a single `recv`,
 * `Await` lets a caller wait for data while honouring the socket's time-out, and `Read` copies out
 * of the buffer. Once the buffer is drained, a read of at least a buffer's size bypasses it and
 * goes straight to `ReceiveAll`.
 */
#include "channel_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/socket.h>

#include "channel_io.h"

namespace pool {

namespace {

// Room for a whole small frame; the rest of a longer one goes straight
// where it belongs.
constexpr std::size_t kBufferSize = 16 * 1024;

} // namespace

ChannelReader::ChannelReader(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

ChannelReader::Wait ChannelReader::fill()
{
    for (;;) {
        const ssize_t got = recv(fd_, buffer_.get(), kBufferSize, 0);
        if (got > 0) {
            // A successful receive always replaces the buffer's contents, so `fill` is only called
            // once `Drained()` holds.
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
            return Wait::Data;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Wait::TimedOut;
        }
        return Wait::Closed;
    }
}

ChannelReader::Wait ChannelReader::Await()
{
    return Drained() ? fill() : Wait::Data;
}

bool ChannelReader::Read(void* into, std::size_t length)
{
    auto* next = static_cast<char*>(into);
    while (length > 0) {
        if (Drained()) {
            // For example, a 20 KiB read with 3 KiB buffered copies the 3 KiB, then receives the
            // other 17 KiB directly. A 5 KiB remainder would instead refill the buffer.
            if (length >= kBufferSize) {
                return ReceiveAll(fd_, next, length) == length;
            }
            Wait wait;
            // Time-outs are retried here, so a frame already begun is read to its end or until the
            // peer closes.
            while ((wait = fill()) == Wait::TimedOut) {
            }
            if (wait == Wait::Closed) {
                return false;
            }
        }
        const std::size_t taken = std::min(length, end_ - start_);
        std::memcpy(next, buffer_.get() + start_, taken);
        start_ += taken;
        next += taken;
        length -= taken;
    }
    return true;
}

bool ChannelReader::ReadString(std::uint64_t length, std::string& into)
{
    try {
        // The length comes from the peer. A huge one makes `resize` throw (`length_error` or
        // `bad_alloc`), which is turned into a failed read.
        into.resize(length);
    } catch (const std::exception&) {
        return false;
    }
    return Read(into.data(), into.size());
}

} // namespace pool
