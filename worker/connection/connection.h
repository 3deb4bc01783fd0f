#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "connection/worker_timeouts.h"
#include "http/response.h"
#include "php/connection_names.h"

class StopSignal;
struct Request;

// One accepted connection: its socket, the bytes read from it and not yet
// used, and its deadlines. It reads requests one after another and sends
// their responses; what a request means is decided elsewhere.
class Connection
{
public:
    // Takes over `socket`, which is closed at the latest when the
    // connection goes. Once `stop` is raised no further request starts;
    // every wait is bounded by `timeouts`.
    Connection(int socket, std::shared_ptr<const StopSignal> stop, const WorkerTimeouts& timeouts);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_socket >= 0; }

    // Waits for the next request and reads its head into `request` (a fresh
    // one). False when the connection is to close without an answer (idle
    // too long, closed by the peer, Stop). True with `refusal` set when the
    // head is to be answered with it instead of served: a head that is too
    // long, too late or malformed, and whatever ParseRequestHead refuses.
    bool ReadRequest(Request& request, std::optional<Response>& refusal);
    // Reads the body the request announced into `request.body`, after
    // "100 Continue" where the client waits for it. Returns the refusal to
    // answer when the body is malformed, cut short or too large.
    std::optional<Response> ReadBody(Request& request);
    // True when the connection closes after the answer to `request`,
    // whatever the request asked: its body was left unread (it would be taken
    // for the next request), it was the connection's last, or the service
    // stops.
    bool EndsAfter(const Request& request) const;
    // Sends `response`, whose head is `head` (WriteHead), and closes the
    // connection when the response says so or the peer is gone. A streamed
    // body goes out piece by piece as its source makes them, framed as the
    // response says; a body cut short, or of another length than announced,
    // closes the connection after it.
    void Send(const Response& response, std::string_view head);
    // True when the client has closed the connection (or its sending side)
    // with nothing left unread, or the connection failed: an answer would
    // reach nobody.
    bool ClientGone() const;
    // Closes the connection. Input still unread is read and dropped first,
    // for a short while, so that the close does not reset the connection.
    void Close();
    // The two ends as a script sees them, looked up on first use: the
    // lookups may wait for a name server, and only scripts need them.
    const ConnectionNames& Names();

private:
    // Appends to m_buffer what `receive(into, capacity)` puts in room for
    // `limit` more bytes; returns its count, as `receive` does.
    template <class Receive>
    std::size_t Append(std::size_t limit, Receive receive);
    // Appends what arrives within `wait`, at most `limit` bytes, to m_buffer;
    // 0 when nothing came.
    std::size_t ReadMore(std::size_t limit, std::chrono::milliseconds wait);
    // Appends to m_buffer what has arrived already, without waiting.
    std::size_t TakeArrived();
    // Appends to m_buffer the first bytes of the request after an answer,
    // waiting at most `idle` for them; 0 when none came, the peer closed or
    // Stop came first.
    std::size_t ReceiveNextRequest(std::chrono::milliseconds idle);
    // Waits until the next request begins; false when the connection is to
    // close without one.
    bool AwaitRequest();
    // Reads until m_buffer holds a whole head; its length, 0 when none came
    // in time or it is malformed or too long.
    std::size_t ReadHead();
    std::optional<Response> ReadLengthBody(Request& request);
    std::optional<Response> ReadChunkedBody(Request& request);
    // Writes every byte of `pieces` together, in order; false once the peer
    // is gone or a write timed out.
    bool SendBytes(std::initializer_list<std::string_view> pieces);
    // Sends a streamed body after `head`; false when the connection must
    // close after it.
    bool SendStream(const Response& response, std::string_view head);
    bool StopRaised() const;

    // The descriptor; -1 once closed.
    int m_socket;
    std::shared_ptr<const StopSignal> m_stop;
    const WorkerTimeouts m_timeouts;
    // Bytes read and not yet used: the head being read, and whatever came
    // after it (a body, pipelined requests).
    std::string m_buffer;
    // Requests begun on this connection.
    unsigned m_requests = 0;
    // When the head of the current request must be complete.
    std::chrono::steady_clock::time_point m_headDeadline;
    // The socket's receive time-out as last set; negative while unset.
    std::chrono::milliseconds m_receiveTimeout{-1};
    std::optional<ConnectionNames> m_names;
};
