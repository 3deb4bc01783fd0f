#include "connection/request_handler.h"

#include <new>

#include "http/http_text.h"
#include "log/log_entries.h"
#include "serve/script_answer.h"
#include "quorvel_php.h"
#include "php/script_thread.h"

namespace
{
const char* const kScriptFailed = "Something bad happened";
const char* const kNoHeaders = "Server Error - No headers returned";
const char* const kOutOfMemory = "Server Error";
} // namespace

wxMutex CRequestHandler::ms_gatewayLock;

wxThread::ExitCode CRequestHandler::SendPhp()
{
    // The lookups may be slow: done before the gateway lock is taken.
    ResolveConnectionNames();
    const ExtRequest record = ScriptRecord();

    std::string output;
    switch (RunScript(record, m_headerBlock, m_body.get(), output))
    {
    case ScriptRun::Failed:
        return SendStatus(511, kScriptFailed);
    case ScriptRun::OutOfMemory:
        return SendStatus(500, kOutOfMemory);
    case ScriptRun::Ran:
        break;
    }

    std::string_view headerText;
    std::string_view body;
    if (!SplitScriptOutput(output, headerText, body))
        return SendStatus(500, kNoHeaders);

    const std::string head = FinishHead(ScriptResponseHead(headerText, body.size()));
    // HEAD runs the script for its head and length, but sends no body.
    SendBytes(head, m_methodCode == MethodHead ? std::string_view() : body);
    EndAnswer();
    PostLog(ResponseEntry(m_logLevel, LogStamp(), head, body,
                          PassesTextTest(head)));
    return nullptr;
}

CRequestHandler::ScriptRun CRequestHandler::RunScript(const ExtRequest& record,
                                                      const std::string& headerLines,
                                                      const char* postData,
                                                      std::string& output)
{
    struct ScriptCall
    {
        const ExtRequest* record;
        const std::string* headerLines;
        const char* postData;
        std::string* output;
        ScriptRun result;
    } call{&record, &headerLines, postData, &output, ScriptRun::OutOfMemory};
    auto run = [](void* context) {
        auto* script = static_cast<ScriptCall*>(context);
        wxMutexLocker hold(ms_gatewayLock);
        script->result = ExecuteScript(*script->record, *script->headerLines, script->postData,
                                       *script->output);
        extDone();
    };
    if (!RunOnScriptThread(run, &call))
        return ScriptRun::OutOfMemory;
    return call.result;
}

CRequestHandler::ScriptRun CRequestHandler::ExecuteScript(const ExtRequest& record,
                                                          const std::string& headerLines,
                                                          const char* postData,
                                                          std::string& output)
{
    // Every request header reaches the script; the record carries only a few.
    if (extSetHeaders(headerLines.c_str()) != 0)
        return ScriptRun::OutOfMemory;
    if (extExec(&record, postData) != 0)
        return ScriptRun::Failed;
    const int length = extGetResponseLength();
    const char* bytes = extGetResponse();
    try
    {
        if (bytes && length > 0)
            output.assign(bytes, static_cast<std::size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        return ScriptRun::OutOfMemory;
    }
    return ScriptRun::Ran;
}

ExtRequest CRequestHandler::ScriptRecord() const
{
    const bool post = m_methodCode == MethodPost;
    ExtRequest record;
    record.SPECIAL = "QuorvelPlus";
    record.DOCUMENT_ROOT = m_docRoot.c_str();
    record.GATEWAY_INTERFACE = "CGI/1.1";
    record.REQUEST_METHOD = m_method.c_str();
    record.REQUEST_URI = m_rawUri.c_str();
    record.SCRIPT_FILENAME = m_filePath.c_str();
    record.SCRIPT_NAME = m_uri.c_str();
    record.QUERY_STRING = m_query.c_str();
    record.PATH_INFO = m_pathInfo.c_str();
    record.PATH_TRANSLATED = m_filePath.c_str();
    record.SERVER_NAME = m_localHost.c_str();
    record.SERVER_PORT = m_localPort.c_str();
    record.SERVER_PROTOCOL = "HTTP/1.1";
    record.SERVER_SOFTWARE = kServerToken;
    record.REMOTE_ADDR = m_peerHost.c_str();
    record.REMOTE_PORT = m_peerPort.c_str();
    record.HTTP_CONNECTION = HeaderValue("connection").c_str();
    record.HTTP_COOKIE = HeaderValue("cookie").c_str();
    record.HTTP_HOST = HeaderValue("host").c_str();
    record.HTTP_USER_AGENT = HeaderValue("user-agent").c_str();
    record.CONTENT_LENGTH = post ? HeaderValue("content-length").c_str() : "";
    record.CONTENT_TYPE = post ? HeaderValue("content-type").c_str() : "";
    return record;
}

const std::string& CRequestHandler::HeaderValue(const std::string& lowerCaseName) const
{
    static const std::string absent;
    const auto found = m_headers.find(lowerCaseName);
    return found == m_headers.end() ? absent : found->second;
}
