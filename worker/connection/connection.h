#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "connection/first_bytes.h"
#include "connection/transport.h"
#include "connection/worker_timeouts.h"
#include "http/response.h"
#include "php/connection_names.h"

class StopSignal;
struct Request;

// One accepted connection: its transport, the bytes read from it and not yet
// used, and its deadlines. It reads requests one after another and sends
// their responses; what a request means is decided elsewhere.
//
// Between requests, and while a head trickles in, nothing waits: reading
// the next request takes what has arrived and says when to look again, so
// the connection can be parked without a thread. A body, a script's run and
// an answer are read and sent with bounded waits on the thread that serves
// the request.
class Connection
{
public:
    using Clock = std::chrono::steady_clock;

    // Takes over `transport`, which is closed at the latest when the
    // connection goes. Once `stop` is raised no further request starts;
    // every wait is bounded by `timeouts`.
    Connection(std::unique_ptr<Transport> transport, std::shared_ptr<const StopSignal> stop,
               const WorkerTimeouts& timeouts);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_transport != nullptr; }
    // The descriptor to watch for input while the connection waits; -1 once
    // closed.
    int Fd() const { return m_transport ? m_transport->Fd() : -1; }

    // Takes what has arrived until the client's first bytes tell which
    // protocol it speaks, and keeps the answer. Undecided while they cannot
    // tell yet and more may come in time: look again at WaitsUntil or when
    // input arrives. Http1 also for a client that sent nothing in time, or
    // closed, or is still silent at Stop: reading requests answers those as
    // it always has.
    Opening TakeOpening();

    enum class Next
    {
        Request, // a head was read (or is to be refused)
        Wait,    // more input is needed: look again at WaitsUntil or when it arrives
        Close    // the connection is to close without an answer
    };
    // Takes what has arrived of the next request, without waiting. Request
    // once a whole head is here, read into `request` (a fresh one). Request
    // with `refusal` set when the head is to be answered with it instead of
    // served: a head that is too long, too late or malformed, and whatever
    // ParseRequestHead refuses. Close when the connection is to end without
    // an answer: idle too long, closed by the peer, Stop.
    Next NextRequest(Request& request, std::optional<Response>& refusal);
    // When the wait NextRequest or TakeOpening asked for ends: then the
    // head is refused, or an idle connection closes.
    Clock::time_point WaitsUntil() const { return m_deadline; }
    // True while nothing of a next request has arrived: such a connection
    // closes at Stop, one whose request has begun is answered.
    bool Quiet() const;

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
    // Appends what has arrived to m_buffer, without waiting.
    Arrival TakeArrived();
    // Appends to m_buffer what `receive(into, capacity)` puts in room for
    // `limit` more bytes; returns its count, as `receive` does.
    template <class Receive>
    std::size_t Append(std::size_t limit, Receive receive);
    // Appends what arrives within `wait`, at most `limit` bytes, to m_buffer;
    // 0 when nothing came.
    std::size_t ReadMore(std::size_t limit, std::chrono::milliseconds wait);
    // Begins the wait for the request after the one last taken.
    void AwaitNextRequest();
    // True once m_buffer holds more of a request than empty lines.
    bool RequestBegun() const;
    // Takes the head at the start of m_buffer into `request`, or its refusal.
    Next TakeHead(std::size_t length, Request& request, std::optional<Response>& refusal);
    Next Refuse(std::optional<Response>& refusal);
    std::optional<Response> ReadLengthBody(Request& request);
    std::optional<Response> ReadChunkedBody(Request& request);
    // Writes every byte of `pieces` together, in order; false once the peer
    // is gone or a write timed out.
    bool SendBytes(std::initializer_list<std::string_view> pieces);
    // Sends a streamed body after `head`; false when the connection must
    // close after it.
    bool SendStream(const Response& response, std::string_view head);
    bool StopRaised() const;

    // Null once closed.
    std::unique_ptr<Transport> m_transport;
    std::shared_ptr<const StopSignal> m_stop;
    const WorkerTimeouts m_timeouts;
    // Bytes read and not yet used: the head being read, and whatever came
    // after it (a body, pipelined requests).
    std::string m_buffer;
    // Requests begun on this connection.
    unsigned m_requests = 0;
    Opening m_opening = Opening::Undecided;
    // When the current wait ends: the idle time after an answer, the head
    // time once a request's first bytes are in (for the first request, from
    // the connection's start).
    Clock::time_point m_deadline;
    // The head time runs, not the idle time.
    bool m_headTimeRuns = true;
    // A request was handed out since the wait for the next one began.
    bool m_requestTaken = false;
    std::optional<ConnectionNames> m_names;
};
