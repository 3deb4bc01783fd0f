#include "connection/connection.h"

#include <algorithm>

#include "connection/stop_signal.h"
#include "http/chunked_body.h"
#include "http/chunked_framing.h"
#include "http/http_text.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "text/header_lines.h"

namespace
{
using std::chrono::milliseconds;

// A request line and its headers must fit in this many bytes.
const std::size_t kMaxRequestHead = 5000;
// The largest request body taken; a larger declared length is refused
// before anything is allocated for it.
const std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;
// A connection serves at most this many requests; the last answer says it
// closes. Bounds how long one client keeps its connection.
const unsigned kMaxRequestsPerConnection = 1000;
// Bytes taken from the socket per read of a chunked body.
const std::size_t kChunkedReadPiece = 64 * 1024;
} // namespace

Connection::Connection(std::unique_ptr<Transport> transport, std::shared_ptr<const StopSignal> stop,
                       const WorkerTimeouts& timeouts)
    : m_transport(std::move(transport)), m_stop(std::move(stop)), m_timeouts(timeouts),
      m_deadline(Clock::now() + timeouts.head)
{
}

// Closed without waiting for the client: an orderly end closes first.
Connection::~Connection() = default;

bool Connection::StopRaised() const
{
    return m_stop && m_stop->Raised();
}

bool Connection::RequestBegun() const
{
    return !m_buffer.empty() && m_buffer != "\r";
}

bool Connection::Quiet() const
{
    return !RequestBegun();
}

Arrival Connection::TakeArrived()
{
    char piece[kMaxRequestHead];
    const Arrival got = m_transport->ReceiveArrived(piece, sizeof piece);
    m_buffer.append(piece, got.bytes);
    return got;
}

Opening Connection::TakeOpening()
{
    // Closed: reading a request says so.
    if (!IsOpen())
        return Opening::Http1;
    while (m_opening == Opening::Undecided)
    {
        m_opening = OpeningOf(m_buffer);
        if (m_opening != Opening::Undecided)
            break;
        const Arrival got = TakeArrived();
        if (got.bytes > 0)
            continue;
        // Nothing to tell by: reading the request says what that means.
        if (got.ended || Clock::now() >= m_deadline || (StopRaised() && m_buffer.empty()))
            m_opening = Opening::Http1;
        else
            return Opening::Undecided;
    }
    return m_opening;
}

void Connection::AwaitNextRequest()
{
    m_requestTaken = false;
    // Empty lines between requests are allowed, and dropped.
    m_buffer.erase(0, LeadingEmptyLines(m_buffer));
    // Pipelined: the next request is here already, and its head time runs.
    m_headTimeRuns = !m_buffer.empty();
    m_deadline = Clock::now() + (m_headTimeRuns ? m_timeouts.head : m_timeouts.idle);
}

Connection::Next Connection::NextRequest(Request& request, std::optional<Response>& refusal)
{
    if (!IsOpen())
        return Next::Close;
    if (m_requestTaken)
    {
        // After Stop no further request starts, pipelined ones included.
        if (StopRaised())
            return Next::Close;
        AwaitNextRequest();
    }
    for (;;)
    {
        m_buffer.erase(0, LeadingEmptyLines(m_buffer));
        if (RequestBegun())
        {
            // One deadline for the whole head, so a client that trickles
            // bytes cannot hold the connection.
            const std::string_view scanned =
                std::string_view(m_buffer).substr(0, std::min(m_buffer.size(), kMaxRequestHead));
            const HeadScan scan = ScanRequestHead(scanned);
            if (scan.state == HeadScan::Complete)
                return TakeHead(scan.length, request, refusal);
            if (scan.state == HeadScan::Malformed || scanned.size() == kMaxRequestHead)
                return Refuse(refusal);
        }
        const Arrival got = TakeArrived();
        if (got.bytes > 0)
        {
            // Between requests, any byte starts the head time.
            if (!m_headTimeRuns)
            {
                m_headTimeRuns = true;
                m_deadline = Clock::now() + m_timeouts.head;
            }
            continue;
        }
        if (got.ended || Clock::now() >= m_deadline)
        {
            // A head that does not come whole is answered 400. A connection
            // that stays silent, or that the peer closes, before any byte of
            // a request ends without an answer: it asked nothing (browsers
            // open some ahead of need and close them unused).
            if (RequestBegun())
                return Refuse(refusal);
            return Next::Close;
        }
        // A connection still silent at Stop closes; one whose request is
        // arriving is in progress and is answered.
        if (StopRaised() && !RequestBegun())
            return Next::Close;
        return Next::Wait;
    }
}

Connection::Next Connection::TakeHead(std::size_t length, Request& request,
                                      std::optional<Response>& refusal)
{
    ++m_requests;
    m_requestTaken = true;
    refusal = ParseRequestHead(std::string_view(m_buffer).substr(0, length), request);
    // What follows the head is the start of the body, or the next request.
    m_buffer.erase(0, length);
    return Next::Request;
}

Connection::Next Connection::Refuse(std::optional<Response>& refusal)
{
    ++m_requests;
    m_requestTaken = true;
    refusal = RefusalResponse(400, kBadRequest);
    return Next::Request;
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
        return m_transport->Receive(into, capacity, wait);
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
            m_transport->Receive(&body[received], length - received, m_timeouts.bodyIdle);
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
    else if (IsOpen())
    {
        // A read error, a stalled peer or a file that shrank ends the answer
        // early: the head is out, so closing short of its length is all that
        // is left to say.
        sent = m_transport->SendFile(head, body.fileFd, body.fileOffset, body.fileLength,
                                     m_timeouts.write);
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
    if (IsOpen())
        m_transport->SendWithoutDelay();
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
    return !IsOpen() || m_transport->PeerClosed();
}

bool Connection::SendBytes(std::initializer_list<std::string_view> pieces)
{
    return IsOpen() && m_transport->SendAll(pieces, m_timeouts.write);
}

void Connection::Close()
{
    if (!IsOpen())
        return;
    // Input left unread (a body refused, a second request) would turn the
    // close into a reset.
    if (m_transport->InputPending())
        m_transport->ShutdownAndLinger(m_timeouts.linger);
    m_transport.reset();
}

const ConnectionNames& Connection::Names()
{
    if (!m_names)
        m_names = IsOpen() ? ReadConnectionNames(m_transport->Fd()) : ConnectionNames();
    return *m_names;
}
