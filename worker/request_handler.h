#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <wx/socket.h>
#include <wx/string.h>
#include <wx/thread.h>

class RequestLog;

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

protected:
    ExitCode Entry() override;

private:
    CRequestHandler(wxSocketBase* socket, const wxString& docRoot,
                    const wxString& defaultDoc, const wxString& phpExt,
                    int logLevel, std::shared_ptr<RequestLog> log);

    // The members below form the request record; the worker's implementation
    // files (reading and parsing, routing and files, PHP dispatch) add what
    // they need.
    std::string m_docRoot;
    std::string m_defaultDoc;
    wxSocketBase* m_socket;
    std::string m_phpExt;
    std::string m_localPort;
    std::string m_localHost;
    std::string m_peerPort;
    std::string m_peerHost;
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
    std::string m_buffer;
};
