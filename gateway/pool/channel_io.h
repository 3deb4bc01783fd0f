// Whole reads and writes on a socket, as the channel's frames need them.
// Internal to the channel codec.
#ifndef QUORVEL_POOL_CHANNEL_IO_H
#define QUORVEL_POOL_CHANNEL_IO_H

#include <cstddef>

#include <sys/uio.h>

namespace pool {

// Writes every byte of `parts` (which it may change while it goes); false
// when the peer is gone. Never raises SIGPIPE.
bool SendAll(int fd, iovec* parts, std::size_t count);

// Reads exactly `length` bytes, waiting on past receive time-outs; returns
// how many arrived before end of file or an error.
std::size_t ReceiveAll(int fd, void* into, std::size_t length);

} // namespace pool

#endif // QUORVEL_POOL_CHANNEL_IO_H
