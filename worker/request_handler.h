#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <wx/socket.h>
#include <wx/string.h>
#include <wx/thread.h>

class FileReader;
struct FileAnswer;
class RequestLog;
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

// Serves one accepted connection on a detached thread of its own: reads one
// request, answers it, logs it, closes the connection and deletes itself.
//
// Request bytes, paths and log text are kept as raw bytes (std::string) so
// they pass through unchanged; wide wxString values from the window are
// converted once, at construction.
class CRequestHandler : public wxThread
{
public:
    // Constructs a worker for `socket` (owned from here on) and starts its
    // thread. Call on the GUI thread right after the accept, once the socket's
    // flags are set. If the thread cannot be started, the socket is closed and
    // the worker deleted here; the caller keeps no reference either way.
    static void Launch(wxSocketBase* socket, const wxString& docRoot,
                       const wxString& defaultDoc, const wxString& phpExt,
                       int logLevel, std::shared_ptr<RequestLog> log);

    ~CRequestHandler() override;

    // How many workers exist right now (constructed and not yet deleted).
    static int Running();

protected:
    ExitCode Entry() override;

private:
    CRequestHandler(wxSocketBase* socket, const wxString& docRoot,
                    const wxString& defaultDoc, const wxString& phpExt,
                    int logLevel, std::shared_ptr<RequestLog> log);

    // Reading and parsing (request_handler.cpp).
    ExitCode Serve();
    bool ReadHead(std::size_t& headLength);
    bool ParseHeaders();
    enum class BodyResult { Ok, BadRequest, TooLarge };
    BodyResult ReadBody();

    // Routing and files (request_routing.cpp).
    ExitCode Route();
    ExitCode SendFile();
    ExitCode StreamFile(FileReader& file, const FileAnswer& answer);

    // PHP scripts (php_dispatch.cpp).
    ExitCode SendPhp();
    // The request record handed to the script; it points into this worker's
    // members, which must not change until the script has run.
    ExtRequest ScriptRecord() const;
    // A request header's value, "" when the request did not carry it.
    const std::string& HeaderValue(const std::string& lowerCaseName) const;
    enum class ScriptRun { Ran, Failed, OutOfMemory };
    // Runs the script on the script stack under ms_gatewayLock, with the
    // request's header lines, and copies its output.
    static ScriptRun RunScript(const ExtRequest& record, const std::string& headerLines,
                               const char* postData, std::string& output);

    // Guards the gateway library, which keeps one request's state for the
    // whole process: held from before extExec until after extDone, so one
    // script runs at a time. Never held while posting to the log.
    static wxMutex ms_gatewayLock;
    // Counts the workers alive, so the program's end can tell whether any
    // thread may still run.
    static std::atomic<int> ms_running;

    // Answers shared by every path. Each one that ends the response closes
    // the connection before it logs.
    ExitCode SendStatus(long code, const std::string& message);
    // Writes every byte of `first`, then of `second`, together; false once
    // the peer is gone or a write timed out (the caller then stops sending,
    // there is nobody to answer).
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

    // The members below form the request record.
    std::string m_docRoot;
    std::string m_defaultDoc;
    wxSocketBase* m_socket;
    std::string m_phpExt;
    std::string m_localPort;
    std::string m_localHost;
    std::string m_peerPort;
    std::string m_peerHost;
    bool m_connectionNamesResolved = false;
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
    std::shared_ptr<RequestLog> m_log;
    int m_logLevel;
    // Everything read from the connection: the head, then whatever part of
    // the body arrived with it.
    std::string m_buffer;
};
