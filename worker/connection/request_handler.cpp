#include "connection/request_handler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "php/connection_names.h"
#include "http/http_text.h"
#include "connection/idle_workers.h"
#include "log/log_entries.h"
#include "log/request_log.h"
#include "http/chunked_body.h"
#include "http/request_parser.h"
#include "http/request_paths.h"
#include "connection/socket_io.h"
#include "connection/stop_signal.h"
#include "connection/worker_timeouts.h"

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
// A worker's own stack. Its code goes a few KiB deep; scripts run on the
// script thread instead. Small stacks are cheap to create, and the C library
// keeps many of them for reuse.
const unsigned int kWorkerStackSize = 1024 * 1024;
// How long a worker whose connection ended waits to be handed the next one,
// and how many wait at most: enough for a browser's or a load generator's
// next connections, without keeping threads around long for nothing.
const milliseconds kIdleWorkerWait(2000);
const std::size_t kMaxIdleWorkers = 64;
// How long the program's end waits for the waiting workers to be gone.
const milliseconds kIdleWorkersEndWait(1000);
// A waiting worker keeps a read buffer up to this size.
const std::size_t kKeptBufferCapacity = 64 * 1024;
// Size hint of the header map.
const std::size_t kHeaderMapSizeHint = 100;

} // namespace

void CRequestHandler::Launch(int connection, const ServingSettings& settings,
                             std::shared_ptr<RequestLog> log,
                             std::shared_ptr<const StopSignal> stop)
{
    CRequestHandler* worker = nullptr;
    try
    {
        NextConnection next{connection, settings, std::move(log), std::move(stop)};
        if (Idle().HandOver(next))
            return;
        worker = new CRequestHandler(std::move(next));
    }
    catch (const std::bad_alloc&)
    {
        close(connection);
        return;
    }
    // A detached thread that never ran is ours to delete; its destructor
    // closes the connection.
    if (worker->Create(kWorkerStackSize) != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR)
        delete worker;
}

CRequestHandler::CRequestHandler(NextConnection&& connection)
    : wxThread(wxTHREAD_DETACHED)
{
    ++ms_running;
    Adopt(std::move(connection));
}

void CRequestHandler::Adopt(NextConnection&& connection)
{
    m_docRoot = std::move(connection.settings.docRoot);
    m_defaultDoc = std::move(connection.settings.defaultDoc);
    m_socket = connection.socket;
    m_phpExt = std::move(connection.settings.phpExt);
    m_localPort.clear();
    m_localHost.clear();
    m_peerPort.clear();
    m_peerHost.clear();
    m_connectionNamesResolved = false;
    m_log = std::move(connection.log);
    m_logLevel = connection.settings.logLevel;
    m_stop = std::move(connection.stop);
    m_buffer.clear();
    m_requests = 0;
    ++ms_serving;
}

std::atomic<int> CRequestHandler::ms_running{0};
std::atomic<int> CRequestHandler::ms_serving{0};
std::atomic<int> CRequestHandler::ms_idleThreads{0};

int CRequestHandler::Running()
{
    return ms_running.load();
}

int CRequestHandler::Serving()
{
    return ms_serving.load();
}

int CRequestHandler::Waiting()
{
    return static_cast<int>(Idle().Waiting());
}

IdleWorkers& CRequestHandler::Idle()
{
    // Never destroyed: workers may wait on it while the process ends.
    static IdleWorkers* const idle = new IdleWorkers(kMaxIdleWorkers);
    return *idle;
}

bool CRequestHandler::EndIdleWorkers()
{
    Idle().EndAll();
    // A woken worker only returns from its wait and ends. The class
    // library's own tear-down must not begin before those threads are
    // through its code.
    const auto deadline = Clock::now() + kIdleWorkersEndWait;
    while (ms_idleThreads > 0)
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

CRequestHandler::~CRequestHandler()
{
    // Only a worker whose thread never ran still holds its connection here:
    // it is closed without waiting for the client.
    if (m_socket >= 0)
    {
        close(m_socket);
        --ms_serving;
    }
    --ms_running;
}

wxThread::ExitCode CRequestHandler::Entry()
{
    do
        ServeConnection();
    while (TakeNextConnection());
    return nullptr;
}

void CRequestHandler::ServeConnection()
{
    try
    {
        Serve();
        return;
    }
    catch (const std::bad_alloc&)
    {
        if (m_socket < 0)
            return;
    }
    // Out of memory part-way: answer if possible, close in any case.
    try
    {
        RefuseAndClose(500, "Server Error");
    }
    catch (const std::bad_alloc&)
    {
    }
    CloseConnection();
}

bool CRequestHandler::TakeNextConnection()
{
    // Counts the thread out when it has ended: after the class library's
    // last step on it, when its thread-local objects go.
    static thread_local IdleThreadEnd s_countedOutAtEnd;
    (void)s_countedOutAtEnd;
    // Nothing of the closed connection stays while the worker waits: the
    // log may belong to a window that is gone by then, and the last request
    // may hold a large body.
    static_cast<RequestRecord&>(*this) = RequestRecord();
    m_log.reset();
    m_stop.reset();
    if (m_buffer.capacity() > kKeptBufferCapacity)
        std::string().swap(m_buffer);
    ++ms_idleThreads;
    --ms_serving;
    NextConnection next;
    // Without a connection the thread stays counted as idle until its end.
    if (!Idle().Await(kIdleWorkerWait, next))
        return false;
    --ms_idleThreads;
    Adopt(std::move(next));
    return true;
}

CRequestHandler::IdleThreadEnd::~IdleThreadEnd()
{
    --ms_idleThreads;
}

wxThread::ExitCode CRequestHandler::Serve()
{
    m_headDeadline = Clock::now() + CurrentWorkerTimeouts().head;
    while (m_socket >= 0)
    {
        if (!AwaitRequest())
        {
            CloseConnection();
            break;
        }
        // Each request starts from a fresh record.
        static_cast<RequestRecord&>(*this) = RequestRecord();
        m_headers.reserve(kHeaderMapSizeHint);
        ++m_requests;
        ServeRequest();
    }
    return nullptr;
}

namespace
{
milliseconds TimeLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}
} // namespace

bool CRequestHandler::StopRaised() const
{
    return m_stop && m_stop->Raised();
}

bool CRequestHandler::AwaitRequest()
{
    // Empty lines between requests are allowed, and dropped.
    m_buffer.erase(0, LeadingEmptyLines(m_buffer));
    const int stopFd = m_stop ? m_stop->Fd() : -1;
    if (m_requests == 0)
    {
        // A request mostly arrives with its connection: taken at once, it
        // needs no wait.
        if (!StopRaised() && TakeArrived() > 0)
            return true;
        // The first request has the whole head time from the connection's
        // start; a head that does not come is answered 400 by ReadHead. One
        // that is arriving when Stop comes is in progress and is answered;
        // a connection still silent then closes.
        const milliseconds left = std::max(TimeLeft(m_headDeadline), milliseconds(0));
        return WaitForInput(m_socket, stopFd, left) != InputWait::Stopped;
    }
    // After Stop no further request starts, pipelined ones included.
    if (StopRaised())
        return false;
    if (!m_buffer.empty())
    {
        // Pipelined: the next request is here already.
        m_headDeadline = Clock::now() + CurrentWorkerTimeouts().head;
        return true;
    }
    // Between requests: a connection that stays silent, or that the peer
    // closes, ends without an answer.
    const WorkerTimeouts timeouts = CurrentWorkerTimeouts();
    if (WaitForInput(m_socket, stopFd, timeouts.idle) != InputWait::Ready)
        return false;
    m_headDeadline = Clock::now() + timeouts.head;
    for (;;)
    {
        if (ReadMore(kMaxRequestHead, TimeLeft(m_headDeadline)) == 0)
            return false;
        m_buffer.erase(0, LeadingEmptyLines(m_buffer));
        if (!m_buffer.empty() && m_buffer != "\r")
            return !StopRaised();
    }
}

std::size_t CRequestHandler::ReadMore(std::size_t limit, milliseconds wait)
{
    const std::size_t had = m_buffer.size();
    m_buffer.resize(had + limit);
    const std::size_t got = ReceiveSome(m_socket, &m_buffer[had], limit, wait);
    m_buffer.resize(had + got);
    return got;
}

std::size_t CRequestHandler::TakeArrived()
{
    const std::size_t had = m_buffer.size();
    m_buffer.resize(had + kMaxRequestHead);
    const std::size_t got = ReceiveArrived(m_socket, &m_buffer[had], kMaxRequestHead);
    m_buffer.resize(had + got);
    return got;
}

wxThread::ExitCode CRequestHandler::ServeRequest()
{
    std::size_t headLength = 0;
    if (!ReadHead(headLength))
        return RefuseAndClose(400, kBadRequest);

    RequestLine line;
    const bool split = SplitRequestHead(std::string_view(m_buffer).substr(0, headLength), line);
    // What follows the head is the start of the body, or the next request.
    m_buffer.erase(0, headLength);
    if (!split)
        return RefuseAndClose(400, kBadRequest);
    m_method = std::move(line.method);
    m_uri = std::move(line.target);
    m_protocol = std::move(line.protocol);
    m_headerBlock = std::move(line.headerBlock);
    m_rawUri = m_uri;

    PostLog(RequestEntry(m_logLevel, LogStamp(), m_method, m_rawUri, m_protocol,
                         m_headerBlock));

    if (!ParseHeaders())
        return RefuseAndClose(400, kBadRequest);
    if (!CheckFraming())
        return nullptr;

    m_query = CutQuery(m_uri);
    std::string decoded;
    if (!PercentDecodePath(m_uri, decoded))
        return SendStatus(400, kBadRequest);
    m_uri.swap(decoded);

    return Route();
}

bool CRequestHandler::ReadHead(std::size_t& headLength)
{
    // One deadline for the whole head, so a client that trickles bytes
    // cannot hold the worker.
    for (;;)
    {
        const std::string_view scanned =
            std::string_view(m_buffer).substr(0, std::min(m_buffer.size(), kMaxRequestHead));
        const HeadScan scan = ScanRequestHead(scanned);
        if (scan.state == HeadScan::Complete)
        {
            headLength = scan.length;
            return true;
        }
        if (scan.state == HeadScan::Malformed || scanned.size() == kMaxRequestHead)
            return false;
        if (ReadMore(kMaxRequestHead - scanned.size(), TimeLeft(m_headDeadline)) == 0)
            return false;
    }
}

bool CRequestHandler::ParseHeaders()
{
    return ParseHeaderLines(m_headerBlock, m_headers);
}

bool CRequestHandler::CheckFraming()
{
    m_framing = FramingOf(m_headers);
    switch (m_framing.kind)
    {
    case BodyFraming::Invalid:
        RefuseAndClose(400, kBadRequest);
        return false;
    case BodyFraming::Unsupported:
        RefuseAndClose(501, "Not Implemented");
        return false;
    case BodyFraming::Chunked:
        m_bodyUnread = true;
        break;
    case BodyFraming::Length:
        m_bodyUnread = m_framing.length > 0;
        break;
    case BodyFraming::None:
        break;
    }
    switch (ExpectationOf(m_headers))
    {
    case Expectation::Unsupported:
        RefuseAndClose(417, "Expectation Failed");
        return false;
    case Expectation::Continue:
        // An HTTP/1.0 client does not know the interim answer.
        m_expectContinue = m_bodyUnread && PersistentByDefault(m_protocol);
        break;
    case Expectation::None:
        break;
    }
    return true;
}

CRequestHandler::BodyResult CRequestHandler::ReadBody()
{
    if (m_framing.kind == BodyFraming::Length && m_framing.length > kMaxRequestBody)
        return BodyResult::TooLarge;
    if (m_framing.kind != BodyFraming::Length && m_framing.kind != BodyFraming::Chunked)
        return BodyResult::BadRequest;
    // The client holds the body back until told to send it, unless it
    // already did.
    if (m_expectContinue && m_buffer.empty() && !SendBytes(kContinueResponse))
        return BodyResult::BadRequest;
    return m_framing.kind == BodyFraming::Chunked ? ReadChunkedBody() : ReadLengthBody();
}

CRequestHandler::BodyResult CRequestHandler::ReadLengthBody()
{
    m_contentLength = static_cast<std::uint32_t>(m_framing.length);
    std::unique_ptr<char[]> body(new char[m_contentLength]);
    std::size_t received = std::min<std::size_t>(m_buffer.size(), m_contentLength);
    std::memcpy(body.get(), m_buffer.data(), received);
    m_buffer.erase(0, received);
    const milliseconds idle = CurrentWorkerTimeouts().bodyIdle;
    while (received < m_contentLength)
    {
        const std::size_t got = ReceiveSome(m_socket, body.get() + received,
                                            m_contentLength - received, idle);
        if (got == 0)
            return BodyResult::BadRequest;
        received += got;
    }
    m_body = std::move(body);
    m_bodyUnread = false;
    return BodyResult::Ok;
}

CRequestHandler::BodyResult CRequestHandler::ReadChunkedBody()
{
    ChunkedBody decoder(kMaxRequestBody);
    std::string decoded;
    const milliseconds idle = CurrentWorkerTimeouts().bodyIdle;
    for (;;)
    {
        std::size_t used = 0;
        const ChunkedBody::State state = decoder.Feed(m_buffer, decoded, used);
        m_buffer.erase(0, used);
        if (state == ChunkedBody::Malformed)
            return BodyResult::BadRequest;
        if (state == ChunkedBody::TooLarge)
            return BodyResult::TooLarge;
        if (state == ChunkedBody::Done)
            break;
        if (ReadMore(kChunkedReadPiece, idle) == 0)
            return BodyResult::BadRequest;
    }
    m_contentLength = static_cast<std::uint32_t>(decoded.size());
    m_body.reset(new char[m_contentLength]);
    std::memcpy(m_body.get(), decoded.data(), decoded.size());
    // From here on the body is a plain one of known length, and the script
    // sees it so.
    m_headers.erase("transfer-encoding");
    m_headers["content-length"] = std::to_string(m_contentLength);
    m_bodyUnread = false;
    return BodyResult::Ok;
}

wxThread::ExitCode CRequestHandler::SendStatus(long code, const std::string& message)
{
    std::string answer = FinishHead(StatusHead(code, message));
    // An answer to HEAD has no body, whatever its status.
    if (m_method != "HEAD")
        answer += ReasonPhrase(message);
    SendBytes(answer);
    EndAnswer();
    PostLog(AnswerEntry(m_logLevel, LogStamp(), answer));
    return nullptr;
}

wxThread::ExitCode CRequestHandler::RefuseAndClose(long code, const std::string& message)
{
    m_closeAfterAnswer = true;
    return SendStatus(code, message);
}

std::string CRequestHandler::FinishHead(std::string head)
{
    const bool keep = RequestKeepsConnection(m_protocol, m_headers);
    if (HeadSaysClose(head))
    {
        // A script said so itself.
        m_closeAfterAnswer = true;
        return head;
    }
    // A body left unread would be taken for the next request.
    if (!keep || m_bodyUnread || m_requests >= kMaxRequestsPerConnection || StopRaised())
        m_closeAfterAnswer = true;
    if (m_closeAfterAnswer)
        return AddConnectionLine(std::move(head), "close");
    // HTTP/1.1 keeps connections unless told otherwise; HTTP/1.0 must hear it.
    if (!PersistentByDefault(m_protocol))
        return AddConnectionLine(std::move(head), "keep-alive");
    return head;
}

void CRequestHandler::EndAnswer()
{
    if (m_closeAfterAnswer)
        CloseConnection();
}

bool CRequestHandler::SendBytes(std::string_view first, std::string_view second)
{
    if (m_socket >= 0 && SendAll(m_socket, first, second, CurrentWorkerTimeouts().write))
        return true;
    // Whatever part went out, the exchange is broken.
    m_closeAfterAnswer = true;
    return false;
}

void CRequestHandler::CloseConnection()
{
    if (m_socket < 0)
        return;
    // Input left unread (a body refused, a second request) would turn the
    // close into a reset.
    if (InputPending(m_socket))
        DrainBeforeClose(m_socket, CurrentWorkerTimeouts().linger);
    close(m_socket);
    m_socket = -1;
}

std::string CRequestHandler::LogStamp() const
{
    // Formatting the local time reads the time zone each time: not worth it
    // for entries nobody will see.
    return m_logLevel > LogNone ? TimestampPrefix(std::time(nullptr)) : std::string();
}

void CRequestHandler::PostLog(std::string group) const
{
    if (m_log && !group.empty())
        m_log->Post(std::move(group));
}

void CRequestHandler::ResolveConnectionNames()
{
    if (m_connectionNamesResolved || m_socket < 0)
        return;
    ConnectionNames names = ReadConnectionNames(m_socket);
    m_localPort = std::move(names.localPort);
    m_localHost = std::move(names.localHost);
    m_peerPort = std::move(names.peerPort);
    m_peerHost = std::move(names.peerAddress);
    m_connectionNamesResolved = true;
}
