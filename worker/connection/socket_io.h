#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>

// Reads and writes on a connected socket's descriptor.
//
// The worker does its own I/O on the accepted connection's descriptor with
// poll, which has no ceiling on descriptor numbers (select aborts the
// process at 1024 and above); a write still goes out after the peer has
// shut down its sending side, so a half-closed client gets its answer.

// True when `events` (poll's flags) became ready on `fd` within `wait`;
// waits again after a signal.
bool WaitFor(int fd, short events, std::chrono::milliseconds wait);

// Waits at most `wait` for data, then takes what has arrived, up to
// `capacity` bytes. 0 when nothing came in time, the peer closed, or the
// connection failed.
std::size_t ReceiveSome(int fd, char* into, std::size_t capacity,
                        std::chrono::milliseconds wait);

// Sets how long a blocking read of `fd` waits (SO_RCVTIMEO).
void SetReceiveTimeout(int fd, std::chrono::milliseconds wait);

// Waits for data in one blocking read, as long as the receive time-out
// allows, and takes what came, up to `capacity` bytes: one system call
// where a wait and a read are two. 0 when nothing came in time, the peer
// closed, the receiving side was shut, or the connection failed.
std::size_t ReceiveWaiting(int fd, char* into, std::size_t capacity);

// Takes what has arrived already, up to `capacity` bytes, without waiting.
// 0 when nothing has, the peer closed, or the connection failed.
std::size_t ReceiveArrived(int fd, char* into, std::size_t capacity);

enum class InputWait
{
    Ready,    // `fd` has input, or its peer closed
    TimedOut,
    Stopped   // `stopFd` became readable, and `fd` has no input
};

// Waits at most `wait` for input on `fd`, or until `stopFd` (ignored when
// negative) becomes readable. Ready when both are.
InputWait WaitForInput(int fd, int stopFd, std::chrono::milliseconds wait);

// Sends every byte of `pieces`, in order, in as few writes as the socket
// allows (a head and its content go out together), waiting at most `stall`
// whenever the peer takes nothing. False once the peer is gone or stalled
// that long. At most kMaxSentPieces pieces.
constexpr std::size_t kMaxSentPieces = 4;
bool SendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stall);

// Lets small writes leave at once rather than wait for the peer's
// acknowledgement of earlier ones: pieces of a streamed answer are due when
// written.
void SendWithoutDelay(int fd);

// True when input that has not been read yet is waiting on `fd`.
bool InputPending(int fd);

// Ends the sending side, then reads and drops whatever the peer still sends
// until it closes, for at most `wait`. Closing a socket with unread input
// makes the system reset the connection: a reset can destroy the answer
// still on its way, and a client still sending (an upload refused for its
// size) fails before it reads the answer.
void DrainBeforeClose(int fd, std::chrono::milliseconds wait);
