#include "connection/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "connection/file_sender.h"
#include "connection/socket_io.h"
#include "connection/stop_signal.h"
#include "http/chunked_body.h"
#include "http/chunked_framing.h"
#include "http/http_text.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "text/header_lines.h"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request line and its headers must fit in this many bytes.
const std::size_t kMaxRequestHead = 5000;
// The largest request body taken; a larger declared length is refused
// before anything is allocated for it.
const std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;
// A connection serves at most this many requests; the last answer says it
// closes. Bounds how long one client keeps one worker.
const unsigned kMaxRequestsPerConnection = 1000;
// Bytes taken from the socket per read of a chunked body.
const std::size_t kChunkedReadPiece = 64 * 1024;

milliseconds TimeLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}
} // namespace

Connection::Connection(int socket, std::shared_ptr<const StopSignal> stop,
                       const WorkerTimeouts& timeouts)
    : m_socket(socket), m_stop(std::move(stop)), m_timeouts(timeouts),
      m_headDeadline(Clock::now() + timeouts.head)
{
}

Connection::~Connection()
{
    // Closed without waiting for the client: an orderly end closes first.
    if (m_socket >= 0)
        close(m_socket);
}

bool Connection::StopRaised() const
{
    return m_stop && m_stop->Raised();
}

bool Connection::ReadRequest(Request& request, std::optional<Response>& refusal)
{
    if (!AwaitRequest())
        return false;
    ++m_requests;
    const std::size_t headLength = ReadHead();
    // A connection that never sent a byte asked nothing: a browser opens
    // some ahead of need and closes them unused.
    if (headLength == 0 && m_buffer.empty())
        return false;
    if (headLength == 0)
    {
        refusal = RefusalResponse(400, kBadRequest);
        return true;
    }
    refusal = ParseRequestHead(std::string_view(m_buffer).substr(0, headLength), request);
    // What follows the head is the start of the body, or the next request.
    m_buffer.erase(0, headLength);
    return true;
}

bool Connection::AwaitRequest()
{
    // Empty lines between requests are allowed, and dropped.
    m_buffer.erase(0, LeadingEmptyLines(m_buffer));
    if (m_requests == 0)
    {
        // A request mostly arrives with its connection: taken at once, it
        // needs no wait.
        if (!StopRaised() && TakeArrived() > 0)
            return true;
        // The first request has the whole head time from the connection's
        // start; a connection that stays silent closes without an answer.
        // A request that is arriving when Stop comes is in progress and is
        // answered; a connection still silent then closes.
        const milliseconds left = std::max(TimeLeft(m_headDeadline), milliseconds(0));
        const int stopFd = m_stop ? m_stop->Fd() : -1;
        return WaitForInput(m_socket, stopFd, left) != InputWait::Stopped;
    }
    // After Stop no further request starts, pipelined ones included.
    if (StopRaised())
        return false;
    if (!m_buffer.empty())
    {
        // Pipelined: the next request is here already.
        m_headDeadline = Clock::now() + m_timeouts.head;
        return true;
    }
    // Between requests: a connection that stays silent, or that the peer
    // closes, ends without an answer.
    if (ReceiveNextRequest(m_timeouts.idle) == 0)
        return false;
    m_headDeadline = Clock::now() + m_timeouts.head;
    for (;;)
    {
        m_buffer.erase(0, LeadingEmptyLines(m_buffer));
        if (!m_buffer.empty() && m_buffer != "\r")
            return !StopRaised();
        if (ReadMore(kMaxRequestHead, TimeLeft(m_headDeadline)) == 0)
            return false;
    }
}

std::size_t Connection::ReadHead()
{
    // One deadline for the whole head, so a client that trickles bytes
    // cannot hold the worker.
    for (;;)
    {
        const std::string_view scanned =
            std::string_view(m_buffer).substr(0, std::min(m_buffer.size(), kMaxRequestHead));
        const HeadScan scan = ScanRequestHead(scanned);
        if (scan.state == HeadScan::Complete)
            return scan.length;
        if (scan.state == HeadScan::Malformed || scanned.size() == kMaxRequestHead)
            return 0;
        if (ReadMore(kMaxRequestHead - scanned.size(), TimeLeft(m_headDeadline)) == 0)
            return 0;
    }
}

template <class Receive>
std::size_t Connection::Append(std::size_t limit, Receive receive)
{
    const std::size_t had = m_buffer.size();
    m_buffer.resize(had + limit);
    const std::size_t got = receive(&m_buffer[had], limit);
    m_buffer.resize(had + got);
    return got;
}

std::size_t Connection::ReadMore(std::size_t limit, milliseconds wait)
{
    return Append(limit, [&](char* into, std::size_t capacity) {
        return ReceiveSome(m_socket, into, capacity, wait);
    });
}

std::size_t Connection::ReceiveNextRequest(milliseconds idle)
{
    // One blocking read, where a wait for input and a read were two system
    // calls a request; Stop shuts the receiving side of an enrolled socket
    // to end it.
    if (idle != m_receiveTimeout)
    {
        SetReceiveTimeout(m_socket, idle);
        m_receiveTimeout = idle;
    }
    return Append(kMaxRequestHead, [this](char* into, std::size_t capacity) -> std::size_t {
        if (m_stop && !m_stop->Enrol(m_socket))
            return 0;
        const std::size_t got = ReceiveWaiting(m_socket, into, capacity);
        if (m_stop)
            m_stop->Leave(m_socket);
        return got;
    });
}

std::size_t Connection::TakeArrived()
{
    return Append(kMaxRequestHead, [this](char* into, std::size_t capacity) {
        return ReceiveArrived(m_socket, into, capacity);
    });
}

std::optional<Response> Connection::ReadBody(Request& request)
{
    const BodyFraming framing = request.framing;
    if (framing.kind == BodyFraming::Length && framing.length > kMaxRequestBody)
        return RefusalResponse(413, "Request Entity Too Large");
    if (framing.kind != BodyFraming::Length && framing.kind != BodyFraming::Chunked)
        return RefusalResponse(400, kBadRequest);
    // The client holds the body back until told to send it, unless it
    // already did.
    if (request.expectContinue && m_buffer.empty() && !SendBytes({kContinueResponse}))
        return RefusalResponse(400, kBadRequest);
    return framing.kind == BodyFraming::Chunked ? ReadChunkedBody(request)
                                                : ReadLengthBody(request);
}

std::optional<Response> Connection::ReadLengthBody(Request& request)
{
    const std::size_t length = static_cast<std::size_t>(request.framing.length);
    std::string body(length, '\0');
    std::size_t received = std::min(m_buffer.size(), length);
    body.replace(0, received, m_buffer, 0, received);
    m_buffer.erase(0, received);
    while (received < length)
    {
        const std::size_t got =
            ReceiveSome(m_socket, &body[received], length - received, m_timeouts.bodyIdle);
        if (got == 0)
            return RefusalResponse(400, kBadRequest);
        received += got;
    }
    request.body = std::move(body);
    request.bodyRead = true;
    return std::nullopt;
}

std::optional<Response> Connection::ReadChunkedBody(Request& request)
{
    ChunkedBody decoder(kMaxRequestBody);
    std::string decoded;
    for (;;)
    {
        std::size_t used = 0;
        const ChunkedBody::State state = decoder.Feed(m_buffer, decoded, used);
        m_buffer.erase(0, used);
        if (state == ChunkedBody::Malformed)
            return RefusalResponse(400, kBadRequest);
        if (state == ChunkedBody::TooLarge)
            return RefusalResponse(413, "Request Entity Too Large");
        if (state == ChunkedBody::Done)
            break;
        if (ReadMore(kChunkedReadPiece, m_timeouts.bodyIdle) == 0)
            return RefusalResponse(400, kBadRequest);
    }
    // From here on the body is a plain one of known length, and the script
    // sees it so.
    request.headerBlock = HeaderBlockOfDecodedBody(request.headerBlock, decoded.size());
    request.body = std::move(decoded);
    request.bodyRead = true;
    return std::nullopt;
}

bool Connection::EndsAfter(const Request& request) const
{
    return request.BodyAnnounced() || m_requests >= kMaxRequestsPerConnection || StopRaised();
}

void Connection::Send(const Response& response, std::string_view head)
{
    const ResponseBody& body = response.body;
    bool sent = true;
    if (body.Streamed())
    {
        sent = SendStream(response, head);
    }
    else if (response.headOnly || body.Length() == 0)
    {
        sent = SendBytes({head});
    }
    else if (!body.InFile())
    {
        sent = SendBytes({head, body.bytes});
    }
    else if (m_socket >= 0)
    {
        // A read error, a stalled peer or a file that shrank ends the answer
        // early: the head is out, so closing short of its length is all that
        // is left to say.
        CorkedSocket corked(m_socket);
        sent = SendBytes({head}) && SendFileRange(m_socket, body.fileFd, body.fileOffset,
                                                  body.fileLength, m_timeouts.write);
    }
    // Whatever part went out, a broken exchange ends the connection.
    if (!sent || response.close)
        Close();
}

namespace
{
// Takes the source's pieces until it ends, so that what produces them (a
// script) runs to its end although nobody reads them. True when it ended
// whole.
bool DrainSource(BodySource& source, BodySource::Piece got, std::string& piece)
{
    while (got == BodySource::Piece::More)
        got = source.Next(piece);
    return got == BodySource::Piece::End;
}
} // namespace

bool Connection::SendStream(const Response& response, std::string_view head)
{
    using Piece = BodySource::Piece;
    BodySource& source = *response.body.source;
    if (m_socket >= 0)
        SendWithoutDelay(m_socket);
    std::string piece;
    Piece got = source.Next(piece);
    // The head leaves with the first piece, whatever it holds: a script
    // that flushed its head alone wants the client to have it.
    if (response.headOnly)
        return SendBytes({head}) && DrainSource(source, got, piece);

    const std::optional<std::uint64_t> announced = response.body.announcedLength;
    std::uint64_t sentLength = 0;
    std::string_view unsent = head;
    for (; got == Piece::More; got = source.Next(piece))
    {
        bool sent = true;
        if (response.chunked)
        {
            sent = piece.empty() ? SendBytes({unsent})
                                 : SendBytes({unsent, ChunkSizeLine(piece.size()), piece, kChunkEnd});
        }
        else if (announced)
        {
            const std::uint64_t room = *announced - sentLength;
            const std::string_view due = std::string_view(piece).substr(0, room);
            sent = SendBytes({unsent, due});
            sentLength += due.size();
            if (sent && piece.size() > room)
            {
                // More than announced: the client has all it expects, and
                // the connection cannot carry a next answer after the rest.
                Close();
                DrainSource(source, source.Next(piece), piece);
                return false;
            }
        }
        else
        {
            sent = SendBytes({unsent, piece});
        }
        // A client that is gone is not waited for: the source is let go
        // with what it has not made yet.
        if (!sent)
            return false;
        unsent = std::string_view();
    }
    if (got == Piece::Broken)
    {
        // Cut short: the client sees the answer end without its last chunk,
        // or short of its length.
        SendBytes({unsent});
        return false;
    }
    if (response.chunked)
        return SendBytes({unsent, kLastChunk});
    return SendBytes({unsent}) && (!announced || sentLength == *announced);
}

bool Connection::ClientGone() const
{
    if (m_socket < 0)
        return true;
    char byte;
    const ssize_t got = recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool Connection::SendBytes(std::initializer_list<std::string_view> pieces)
{
    return m_socket >= 0 && SendAll(m_socket, pieces, m_timeouts.write);
}

void Connection::Close()
{
    if (m_socket < 0)
        return;
    // Input left unread (a body refused, a second request) would turn the
    // close into a reset.
    if (InputPending(m_socket))
        DrainBeforeClose(m_socket, m_timeouts.linger);
    close(m_socket);
    m_socket = -1;
}

const ConnectionNames& Connection::Names()
{
    if (!m_names)
        m_names = m_socket >= 0 ? ReadConnectionNames(m_socket) : ConnectionNames();
    return *m_names;
}
