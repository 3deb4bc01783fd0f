#include "request_handler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "connection_names.h"
#include "http_text.h"
#include "log_entries.h"
#include "request_log.h"
#include "request_parser.h"
#include "request_paths.h"
#include "socket_io.h"
#include "worker_timeouts.h"

namespace
{
// A request line and its headers must fit in this many bytes.
const std::size_t kMaxRequestHead = 5000;
// The largest request body taken; a larger declared length is refused
// before anything is allocated for it.
const std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;
// A worker's own stack. Its code goes a few KiB deep; scripts run on the
// script stack instead. Small stacks are cheap to create, and the C library
// keeps many of them for reuse.
const unsigned int kWorkerStackSize = 1024 * 1024;
// Size hint of the header map.
const std::size_t kHeaderMapSizeHint = 100;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
} // namespace

void CRequestHandler::Launch(wxSocketBase* socket, const wxString& docRoot,
                             const wxString& defaultDoc, const wxString& phpExt,
                             int logLevel, std::shared_ptr<RequestLog> log)
{
    CRequestHandler* worker = nullptr;
    try
    {
        worker = new CRequestHandler(socket, docRoot, defaultDoc, phpExt, logLevel,
                                     std::move(log));
    }
    catch (const std::bad_alloc&)
    {
        socket->Destroy();
        return;
    }
    // A detached thread that never ran is ours to delete; its destructor
    // closes the connection.
    if (worker->Create(kWorkerStackSize) != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR)
        delete worker;
}

CRequestHandler::CRequestHandler(wxSocketBase* socket, const wxString& docRoot,
                                 const wxString& defaultDoc, const wxString& phpExt,
                                 int logLevel, std::shared_ptr<RequestLog> log)
    : wxThread(wxTHREAD_DETACHED),
      m_docRoot(docRoot.ToStdString(wxConvFile)),
      m_defaultDoc(defaultDoc.utf8_string()),
      m_socket(socket),
      m_phpExt(PhpExtWithDot(phpExt.utf8_string())),
      m_headers(kHeaderMapSizeHint),
      m_log(std::move(log)),
      m_logLevel(logLevel)
{
    ++ms_running;
}

std::atomic<int> CRequestHandler::ms_running{0};

int CRequestHandler::Running()
{
    return ms_running.load();
}

CRequestHandler::~CRequestHandler()
{
    // Only a worker whose thread never ran still holds its connection here
    // (on the GUI thread): it is closed without waiting for the client.
    if (m_socket)
        m_socket->Destroy();
    --ms_running;
}

wxThread::ExitCode CRequestHandler::Entry()
{
    try
    {
        return Serve();
    }
    catch (const std::bad_alloc&)
    {
        if (!m_socket)
            return nullptr;
    }
    // Out of memory part-way: answer if possible, close in any case.
    try
    {
        return SendStatus(500, "Server Error");
    }
    catch (const std::bad_alloc&)
    {
        CloseConnection();
        return nullptr;
    }
}

wxThread::ExitCode CRequestHandler::Serve()
{
    std::size_t headLength = 0;
    if (!ReadHead(headLength))
        return SendStatus(400, kBadRequest);

    RequestLine line;
    if (!SplitRequestHead(std::string_view(m_buffer).substr(0, headLength), line))
        return SendStatus(400, kBadRequest);
    m_method = std::move(line.method);
    m_uri = std::move(line.target);
    m_protocol = std::move(line.protocol);
    m_headerBlock = std::move(line.headerBlock);
    m_rawUri = m_uri;
    // What follows the head is the start of the body.
    m_buffer.erase(0, headLength);

    PostLog(RequestEntry(m_logLevel, LogStamp(), m_method, m_rawUri, m_protocol,
                         m_headerBlock));

    m_query = CutQuery(m_uri);
    std::string decoded;
    if (!PercentDecodePath(m_uri, decoded))
        return SendStatus(400, kBadRequest);
    m_uri.swap(decoded);

    if (!ParseHeaders())
        return SendStatus(400, kBadRequest);

    return Route();
}

namespace
{
milliseconds TimeLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}
} // namespace

bool CRequestHandler::ReadHead(std::size_t& headLength)
{
    // One deadline for the whole head, so a client that trickles bytes
    // cannot hold the worker.
    const Clock::time_point deadline = Clock::now() + CurrentWorkerTimeouts().head;
    m_buffer.assign(kMaxRequestHead, '\0');
    std::size_t received = 0;
    for (;;)
    {
        const HeadScan scan = ScanRequestHead(std::string_view(m_buffer.data(), received));
        if (scan.state == HeadScan::Complete)
        {
            m_buffer.resize(received);
            headLength = scan.length;
            return true;
        }
        if (scan.state == HeadScan::Malformed || received == kMaxRequestHead)
            return false;
        const std::size_t got = ReceiveSome(m_socket->GetSocket(), &m_buffer[received],
                                            kMaxRequestHead - received, TimeLeft(deadline));
        if (got == 0)
            return false;
        received += got;
    }
}

bool CRequestHandler::ParseHeaders()
{
    return ParseHeaderLines(m_headerBlock, m_headers);
}

CRequestHandler::BodyResult CRequestHandler::ReadBody()
{
    const auto found = m_headers.find("content-length");
    std::uint64_t declared = 0;
    if (found == m_headers.end() || !ParseContentLength(found->second, declared))
        return BodyResult::BadRequest;
    if (declared > kMaxRequestBody)
        return BodyResult::TooLarge;
    m_contentLength = static_cast<std::uint32_t>(declared);

    std::unique_ptr<char[]> body(new char[m_contentLength]);
    std::size_t received = std::min<std::size_t>(m_buffer.size(), m_contentLength);
    std::memcpy(body.get(), m_buffer.data(), received);
    const milliseconds idle = CurrentWorkerTimeouts().bodyIdle;
    while (received < m_contentLength)
    {
        const std::size_t got = ReceiveSome(m_socket->GetSocket(), body.get() + received,
                                            m_contentLength - received, idle);
        if (got == 0)
            return BodyResult::BadRequest;
        received += got;
    }
    m_body = std::move(body);
    return BodyResult::Ok;
}

wxThread::ExitCode CRequestHandler::SendStatus(long code, const std::string& message)
{
    const std::string response = StatusResponse(code, message);
    SendBytes(response);
    CloseConnection();
    PostLog(StatusEntry(m_logLevel, LogStamp(), code, message));
    return nullptr;
}

bool CRequestHandler::SendBytes(std::string_view first, std::string_view second)
{
    return m_socket &&
           SendAll(m_socket->GetSocket(), first, second, CurrentWorkerTimeouts().write);
}

void CRequestHandler::CloseConnection()
{
    if (!m_socket)
        return;
    // Input left unread (a body refused, a second request) would turn the
    // close into a reset.
    const int fd = m_socket->GetSocket();
    if (InputPending(fd))
        DrainBeforeClose(fd, CurrentWorkerTimeouts().linger);
    // Destroy on a worker thread closes and deletes the socket right here;
    // only the main thread defers the deletion.
    m_socket->Destroy();
    m_socket = nullptr;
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
    if (m_connectionNamesResolved || !m_socket)
        return;
    ConnectionNames names = ReadConnectionNames(m_socket->GetSocket());
    m_localPort = std::move(names.localPort);
    m_localHost = std::move(names.localHost);
    m_peerPort = std::move(names.peerPort);
    m_peerHost = std::move(names.peerAddress);
    m_connectionNamesResolved = true;
}
