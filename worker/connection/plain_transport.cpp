/*
 * Presents one non-blocking TCP socket as a Transport by handing its descriptor to the socket
 * helpers for each receive, send, check and drain, and to SendFileRange for file bodies after
 * their head. The transport owns the descriptor from construction and closes it when destroyed.
 */
#include "connection/plain_transport.h"

#include <unistd.h>

#include "connection/file_sender.h"
#include "connection/socket_io.h"

PlainTransport::PlainTransport(int socket) : m_socket(socket)
{
}

// Only the destructor closes the socket; ShutdownAndLinger drains it but leaves the descriptor
// open.
PlainTransport::~PlainTransport()
{
    close(m_socket);
}

Arrival PlainTransport::ReceiveArrived(char* into, std::size_t capacity)
{
    return ::ReceiveArrived(m_socket, into, capacity);
}

std::size_t PlainTransport::Receive(char* into, std::size_t capacity,
                                    std::chrono::milliseconds wait)
{
    return ReceiveSome(m_socket, into, capacity, wait);
}

bool PlainTransport::InputPending() const
{
    return ::InputPending(m_socket);
}

bool PlainTransport::PeerClosed() const
{
    return ::PeerClosed(m_socket);
}

bool PlainTransport::SendAll(std::initializer_list<std::string_view> pieces,
                             std::chrono::milliseconds stall)
{
    return ::SendAll(m_socket, pieces, stall);
}

// When count is 0 the head is not held back and goes out alone; if the head fails, the file is not
// sent.
bool PlainTransport::SendFile(std::string_view head, int fileFd, std::uint64_t offset,
                              std::uint64_t count, std::chrono::milliseconds stall)
{
    // The head waits for the file's first bytes, so that both leave in one
    // segment.
    return ::SendAll(m_socket, {head}, stall, count > 0) &&
           SendFileRange(m_socket, fileFd, offset, count, stall);
}

void PlainTransport::SendWithoutDelay()
{
    // Once the option has been asked for, later calls return at once.
    if (m_withoutDelay)
        return;
    ::SendWithoutDelay(m_socket);
    m_withoutDelay = true;
}

void PlainTransport::ShutdownAndLinger(std::chrono::milliseconds wait)
{
    DrainBeforeClose(m_socket, wait);
}
