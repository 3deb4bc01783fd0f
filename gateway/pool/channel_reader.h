// Reads a channel's frames through a buffer of its own: a frame that
// arrives whole (a small job, the whole answer of a small script) costs one
// read, where reading its parts one by one would cost three.
#ifndef QUORVEL_POOL_CHANNEL_READER_H
#define QUORVEL_POOL_CHANNEL_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pool {

class ChannelReader {
public:
    explicit ChannelReader(int fd);

    enum class Wait { Data, TimedOut, Closed };
    // Until bytes are there to read: Data; TimedOut when the socket's
    // receive time-out passed first; Closed at end of file or on an error.
    Wait Await();

    // Exactly `length` bytes into `into`; false at end of file or on an
    // error before them. Receive time-outs only say the sender is slow: a
    // wait that may end with nothing goes through Await.
    bool Read(void* into, std::size_t length);
    // As Read, into `into` made `length` long; false also when it cannot be.
    bool ReadString(std::uint64_t length, std::string& into);

    // Nothing received is left unread.
    bool Drained() const { return start_ == end_; }

private:
    // Receives what has arrived, up to the buffer's size, into the empty
    // buffer.
    Wait fill();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

} // namespace pool

#endif // QUORVEL_POOL_CHANNEL_READER_H
