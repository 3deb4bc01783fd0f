#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "connection/transport.h"

// Reads and writes on a connected, non-blocking socket's descriptor: what
// the plain transport does, and what a TLS transport waits with.
//
// Waits are poll, which has no ceiling on descriptor numbers (select aborts
// the process at 1024 and above); a write still goes out after the peer has
// shut down its sending side, so a half-closed client gets its answer.

// True when `events` (poll's flags) became ready on `fd` within `wait`;
// waits again after a signal.
bool WaitFor(int fd, short events, std::chrono::milliseconds wait);

// Takes what has arrived, up to `capacity` bytes, without waiting.
Arrival ReceiveArrived(int fd, char* into, std::size_t capacity);

// Waits at most `wait` for data, then takes what has arrived, up to
// `capacity` bytes. 0 when nothing came in time, the peer closed, or the
// connection failed.
std::size_t ReceiveSome(int fd, char* into, std::size_t capacity, std::chrono::milliseconds wait);

// Sends every byte of `pieces`, in order, in as few writes as the socket
// allows (a head and its content go out together), waiting at most `stall`
// whenever the peer takes nothing. False once the peer is gone or stalled
// that long. With `more`, the last segment is held back for what the
// caller sends next (MSG_MORE). At most kMaxSentPieces pieces.
bool SendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stall, bool more = false);

// Lets small writes leave at once rather than wait for the peer's
// acknowledgement of earlier ones.
void SendWithoutDelay(int fd);

// True when input that has not been read yet is waiting on `fd`.
bool InputPending(int fd);
// True when the peer has closed its sending side with nothing left unread,
// or the connection failed.
bool PeerClosed(int fd);

// Ends the sending side, then reads and drops whatever the peer still sends
// until it closes, for at most `wait`.
void DrainBeforeClose(int fd, std::chrono::milliseconds wait);
