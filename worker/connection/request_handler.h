#pragma once

#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include <wx/string.h>
#include <wx/thread.h>

#include "http/request_parser.h"
#include "serve/settings.h"

class FileReader;
class IdleWorkers;
struct FileAnswer;
struct NextConnection;
class RequestLog;
class StopSignal;
struct ExtRequest;

// Logging levels: the index of the main window's logging selector.
enum LogLevel
{
    LogNone = 0,        // "None"
    LogBasic = 1,       // "Basic"
    LogFull = 2,        // "Full (no response content)"
    LogFullContent = 3  // "Full (with response content)"
};

enum MethodCode : std::uint16_t
{
    MethodGet = 1,
    MethodPost = 2,
    MethodHead = 3
};

// One request as read from a connection. Each request on a connection
// starts from a fresh record, so nothing of an earlier request leaks into it.
struct RequestRecord
{
    std::string m_uri;
    std::string m_rawUri;
    std::string m_filePath;
    std::string m_method;
    std::string m_protocol;
    std::string m_query;
    std::string m_headerBlock;
    std::string m_pathInfo;
    std::unordered_map<std::string, std::string> m_headers;
    std::uint16_t m_methodCode = 0;
    std::unique_ptr<char[]> m_body;
    std::uint32_t m_contentLength = 0;

    // How the exchange goes: the body's framing; true while a body the
    // request announced is not read whole; true once the answer is to close
    // the connection; true when the client waits for "100 Continue".
    BodyFraming m_framing{BodyFraming::None, 0};
    bool m_bodyUnread = false;
    bool m_closeAfterAnswer = false;
    bool m_expectContinue = false;
};

// Serves one accepted connection at a time on a detached thread of its own:
// reads its requests one after another, answers and logs each, and when the
// connection is done closes it. It then waits a short while to be handed the
// next accepted connection (IdleWorkers), and otherwise ends and deletes
// itself.
//
// Request bytes, paths and log text are kept as raw bytes (std::string) so
// they pass through unchanged; the window's wide strings reach it already
// converted (ServingSettings).
class CRequestHandler : public wxThread, private RequestRecord
{
public:
    // Gives the accepted `connection` (a descriptor, owned from here on) to
    // a waiting worker, or else constructs a worker for it and starts its
    // thread; any thread may call it. If the thread cannot be started, the
    // connection is closed and the worker deleted here; the caller keeps no
    // reference either way.
    // Once `stop` is raised the connection takes no further request.
    static void Launch(int connection, const ServingSettings& settings,
                       std::shared_ptr<RequestLog> log,
                       std::shared_ptr<const StopSignal> stop = nullptr);

    ~CRequestHandler() override;

    // How many workers exist right now (constructed and not yet deleted),
    // serving or waiting for a connection.
    static int Running();
    // How many workers hold a connection right now.
    static int Serving();
    // How many workers wait for a next connection.
    static int Waiting();
    // For the program's end: wakes the workers that wait for a connection
    // and waits (a second at most) until their threads are gone; false when
    // some are not. None waits after this. Workers still serving are left
    // to finish.
    static bool EndIdleWorkers();

protected:
    ExitCode Entry() override;

private:
    explicit CRequestHandler(NextConnection&& connection);

    // Takes over a connection and what it is served with; sets every field
    // of the connection's state, so nothing of an earlier one is left.
    void Adopt(NextConnection&& connection);
    // Serves the connection in hand until it is closed, whatever happens.
    void ServeConnection();
    // Drops what the closed connection held (its log, its stop signal, the
    // last request), then waits to be handed the next one; false when none
    // came and the thread is to end.
    bool TakeNextConnection();
    static IdleWorkers& Idle();

    // Reading and parsing (request_handler.cpp).
    ExitCode Serve();
    // Waits until the next request begins; false when the connection is to
    // close without one (idle too long, closed by the peer, Stop).
    bool AwaitRequest();
    ExitCode ServeRequest();
    bool ReadHead(std::size_t& headLength);
    // Appends what arrives within `wait`, at most `limit` bytes, to m_buffer;
    // 0 when nothing came.
    std::size_t ReadMore(std::size_t limit, std::chrono::milliseconds wait);
    // Appends to m_buffer what has arrived already, without waiting.
    std::size_t TakeArrived();
    bool ParseHeaders();
    // Checks how the body is framed and what the request expects; false
    // after a refusal was answered.
    bool CheckFraming();
    enum class BodyResult { Ok, BadRequest, TooLarge };
    BodyResult ReadBody();
    BodyResult ReadLengthBody();
    BodyResult ReadChunkedBody();
    bool StopRaised() const;

    // Routing and files (request_routing.cpp).
    ExitCode Route();
    ExitCode SendFile(const struct stat& state);
    ExitCode StreamFile(FileReader& file, const FileAnswer& answer);

    // PHP scripts (php_dispatch.cpp).
    ExitCode SendPhp();
    // The request record handed to the script; it points into this worker's
    // members, which must not change until the script has run.
    ExtRequest ScriptRecord() const;
    // A request header's value, "" when the request did not carry it.
    const std::string& HeaderValue(const std::string& lowerCaseName) const;
    enum class ScriptRun { Ran, Failed, OutOfMemory };
    // Runs the script on the script thread under ms_gatewayLock, with the
    // request's header lines, and copies its output.
    static ScriptRun RunScript(const ExtRequest& record, const std::string& headerLines,
                               const char* postData, std::string& output);
    // The gateway calls of one script run, up to the copy of its output;
    // the caller holds ms_gatewayLock and calls extDone after it.
    static ScriptRun ExecuteScript(const ExtRequest& record, const std::string& headerLines,
                                   const char* postData, std::string& output);

    // Guards the gateway library, which keeps one request's state for the
    // whole process: held from before extExec until after extDone, so one
    // script runs at a time. Taken on the script thread, which runs the
    // scripts in turn; never held while posting to the log.
    static wxMutex ms_gatewayLock;
    // Counts the workers alive, so the program's end can tell whether any
    // thread may still run; and those of them that hold a connection.
    static std::atomic<int> ms_running;
    static std::atomic<int> ms_serving;
    // Worker threads whose connection has ended, from then until they take
    // the next one or have ended altogether (IdleThreadEnd).
    static std::atomic<int> ms_idleThreads;
    struct IdleThreadEnd
    {
        ~IdleThreadEnd();
    };

    // Answers shared by every path. Each one ends with EndAnswer before it
    // logs.
    ExitCode SendStatus(long code, const std::string& message);
    // A status answer after which the connection closes, whatever the
    // request asked: the stream can no longer be trusted to frame a next one.
    ExitCode RefuseAndClose(long code, const std::string& message);
    // Every answer's head passes here once complete: decides whether the
    // connection stays open after this answer and says so in the head.
    std::string FinishHead(std::string head);
    // Called once an answer is out: closes the connection when FinishHead
    // decided so.
    void EndAnswer();
    // Writes every byte of `first`, then of `second`, together; false once
    // the peer is gone or a write timed out (the caller then stops sending,
    // there is nobody to answer, and the connection closes after it).
    bool SendBytes(std::string_view first, std::string_view second = {});
    // Closes the connection. Input still unread is read and dropped first,
    // for a short while, so that the close does not reset the connection.
    void CloseConnection();
    // Hands one whole log group to the window; empty groups are dropped.
    void PostLog(std::string group) const;
    // The "[stamp] " prefix of a log entry; "" when nothing is logged.
    std::string LogStamp() const;
    // Fills the ports and host names of the connection's two ends. Done on
    // the worker thread and only by the code that needs them: the reverse
    // lookups may wait for a name server, and neither the GUI thread nor a
    // request that never reads the names should pay for them.
    void ResolveConnectionNames();

    // The connection's state, all set by Adopt (the head's deadline by
    // Serve); the request's is in RequestRecord.
    std::string m_docRoot;
    std::string m_defaultDoc;
    // The connection's descriptor; -1 once closed.
    int m_socket = -1;
    std::string m_phpExt;
    std::string m_localPort;
    std::string m_localHost;
    std::string m_peerPort;
    std::string m_peerHost;
    bool m_connectionNamesResolved = false;
    std::shared_ptr<RequestLog> m_log;
    int m_logLevel = LogNone;
    std::shared_ptr<const StopSignal> m_stop;
    // Bytes read from the connection and not yet used: the head being
    // read, and whatever came after it (a body, pipelined requests).
    std::string m_buffer;
    // Requests begun on this connection.
    unsigned m_requests = 0;
    // When the head of the current request must be complete.
    std::chrono::steady_clock::time_point m_headDeadline;
};
