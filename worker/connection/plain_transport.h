#pragma once

#include "connection/transport.h"

// A connection's bytes as they come over TCP, on its non-blocking socket.
class PlainTransport : public Transport
{
public:
    // Takes over `socket`, which must be non-blocking; closed when the
    // transport goes.
    explicit PlainTransport(int socket);
    ~PlainTransport() override;
    PlainTransport(const PlainTransport&) = delete;
    PlainTransport& operator=(const PlainTransport&) = delete;

    int Fd() const override { return m_socket; }
    Arrival ReceiveArrived(char* into, std::size_t capacity) override;
    std::size_t Receive(char* into, std::size_t capacity, std::chrono::milliseconds wait) override;
    bool InputPending() const override;
    bool PeerClosed() const override;
    bool SendAll(std::initializer_list<std::string_view> pieces,
                 std::chrono::milliseconds stall) override;
    bool SendFile(std::string_view head, int fileFd, std::uint64_t offset, std::uint64_t count,
                  std::chrono::milliseconds stall) override;
    void SendWithoutDelay() override;
    void ShutdownAndLinger(std::chrono::milliseconds wait) override;

private:
    const int m_socket;
    bool m_withoutDelay = false;
};
