#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The most pieces one SendAll takes: a head, a chunk's size line, the
// chunk and its line end.
constexpr std::size_t kMaxSentPieces = 4;

// What a read without waiting found.
struct Arrival
{
    // Bytes taken; 0 when none had arrived.
    std::size_t bytes = 0;
    // The peer closed its sending side, or the connection failed: nothing
    // more will come.
    bool ended = false;
};

// The bytes of one connection, whatever carries them: plain TCP, or TLS on
// the same descriptor. The descriptor is non-blocking; every wait is a poll
// with a deadline, so that a connection can be parked between requests and
// a stalled peer costs at most the wait it was given. Closed when the
// transport goes.
class Transport
{
public:
    virtual ~Transport() = default;

    // The descriptor the ready set watches while the connection is parked.
    virtual int Fd() const = 0;

    // Takes what has arrived, up to `capacity` bytes, without waiting. Bytes
    // the transport holds already (decrypted, say) come first, so a
    // connection that finds nothing here may be parked: the descriptor
    // shows the next input.
    virtual Arrival ReceiveArrived(char* into, std::size_t capacity) = 0;
    // Waits at most `wait` for input, then takes what has arrived, up to
    // `capacity` bytes. 0 when nothing came in time, the peer closed or the
    // connection failed.
    virtual std::size_t Receive(char* into, std::size_t capacity,
                                std::chrono::milliseconds wait) = 0;
    // True while input is waiting that nothing has read yet.
    virtual bool InputPending() const = 0;
    // True when the peer has closed (or shut its sending side) with nothing
    // left unread, or the connection failed: an answer would reach nobody.
    virtual bool PeerClosed() const = 0;

    // Sends every byte of `pieces`, in order, in as few writes as the
    // connection allows, waiting at most `stall` whenever the peer takes
    // nothing. False once the peer is gone or stalled that long. At most
    // kMaxSentPieces pieces.
    virtual bool SendAll(std::initializer_list<std::string_view> pieces,
                         std::chrono::milliseconds stall) = 0;
    // Sends `head`, then `count` bytes of the file `fileFd` from `offset`,
    // with the same waits. False as SendAll, and when the file ended early
    // (it shrank): the caller then closes, short of the length it announced.
    virtual bool SendFile(std::string_view head, int fileFd, std::uint64_t offset,
                          std::uint64_t count, std::chrono::milliseconds stall) = 0;
    // From here on each write leaves at once rather than wait for the peer's
    // acknowledgement of earlier ones: pieces of a streamed answer are due
    // when written.
    virtual void SendWithoutDelay() = 0;

    // Ends the sending side, then reads and drops whatever the peer still
    // sends until it closes, for at most `wait`. Closing with unread input
    // makes the system reset the connection: a reset can destroy the answer
    // still on its way, and a client still sending (an upload refused for
    // its size) fails before it reads the answer.
    virtual void ShutdownAndLinger(std::chrono::milliseconds wait) = 0;
};
