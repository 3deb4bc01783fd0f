#pragma once

#include <chrono>
#include <cstdint>

// Sends file content to a connection without copying it through the
// process: the kernel moves it from the page cache to the socket.

// Sends `count` bytes of `fileFd` from `offset` on the connected,
// non-blocking socket `socketFd`, waiting at most `stall` whenever the peer
// takes nothing. False when the peer is gone or stalled that long, or the
// file ended early (it shrank): the caller then closes, short of the length
// it announced.
bool SendFileRange(int socketFd, int fileFd, std::uint64_t offset, std::uint64_t count,
                   std::chrono::milliseconds stall);
