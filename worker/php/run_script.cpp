#include "php/run_script.h"

#include "http/http_text.h"
#include "http/request.h"
#include "php/connection_names.h"
#include "pool/pool_channel.h"
#include "text/header_lines.h"

namespace
{
// The gateway's request record, member by member in the order of ExtRequest.
std::vector<std::string> ScriptRecord(const ScriptCall& call)
{
    const Request& request = call.request;
    std::vector<std::string> record = {
        "QuorvelPlus",                                              // SPECIAL
        call.docRoot,                                               // DOCUMENT_ROOT
        "CGI/1.1",                                                  // GATEWAY_INTERFACE
        request.method,                                             // REQUEST_METHOD
        request.target,                                             // REQUEST_URI
        call.filePath,                                              // SCRIPT_FILENAME
        call.scriptName,                                            // SCRIPT_NAME
        request.query,                                              // QUERY_STRING
        call.pathInfo,                                              // PATH_INFO
        call.filePath,                                              // PATH_TRANSLATED
        call.names.localHost,                                       // SERVER_NAME
        call.names.localPort,                                       // SERVER_PORT
        "HTTP/1.1",                                                 // SERVER_PROTOCOL
        kServerToken,                                               // SERVER_SOFTWARE
        call.names.peerAddress,                                     // REMOTE_ADDR
        call.names.peerPort,                                        // REMOTE_PORT
        request.Header("connection"),                               // HTTP_CONNECTION
        request.Header("cookie"),                                   // HTTP_COOKIE
        request.Header("host"),                                     // HTTP_HOST
        request.Header("user-agent"),                               // HTTP_USER_AGENT
        call.withBody ? request.Header("content-length") : "",      // CONTENT_LENGTH
        call.withBody ? request.Header("content-type") : "",        // CONTENT_TYPE
    };
    return record;
}

// The whole run as a serving process takes it. The body is sent from the
// request, where it lies.
pool::Job JobOf(const ScriptCall& call)
{
    const Request& request = call.request;
    pool::Job job;
    job.record = ScriptRecord(call);
    // Every request header reaches the script; the record carries only a
    // few. A chunked body reaches it decoded, as a plain body of its length,
    // so its coding is no longer the request's.
    const bool decoded = request.bodyRead && request.framing.kind == BodyFraming::Chunked;
    job.headerLines = decoded ? HeaderBlockWithout(request.headerBlock, "transfer-encoding")
                              : request.headerBlock;
    job.variables.emplace_back("SERVER_ADDR", call.names.localAddress);
    job.hasBody = request.bodyRead;
    job.body = request.body;
    return job;
}

const char* const kProcessEnded = "its process ended abnormally";
} // namespace

ScriptOutput::ScriptOutput(std::shared_ptr<ScriptPool> pool, ScriptPool::Process process)
    : m_pool(std::move(pool)), m_process(process), m_reader(process.channel)
{
}

ScriptOutput::~ScriptOutput()
{
    // The script may still be writing: only a new process can be trusted
    // with the next run.
    if (m_holding)
        m_pool->Drop(m_process);
}

ScriptOutput::Arrival ScriptOutput::Next(std::string& piece)
{
    pool::Outcome outcome;
    pool::Arrival arrival = pool::ReceiveAnswer(m_reader, piece, outcome);
    // Nothing follows the end of a run: bytes that do make the channel
    // untrustworthy.
    if (arrival == pool::Arrival::End && !m_reader.Drained())
        arrival = pool::Arrival::Closed;
    switch (arrival)
    {
    case pool::Arrival::Output:
        return Arrival::Output;
    case pool::Arrival::End:
        m_holding = false;
        m_pool->Return(m_process);
        m_result = outcome.status == 0 ? ScriptRun::Ran : ScriptRun::Failed;
        m_messages.messages =
            SplitMessages(outcome.messages.data(), static_cast<int>(outcome.messages.size()));
        m_messages.notKept = outcome.notKept > 0 ? static_cast<std::uint64_t>(outcome.notKept) : 0;
        if (outcome.failed)
            m_messages.failure = std::move(outcome.failure);
        piece = std::move(outcome.output);
        return Arrival::End;
    case pool::Arrival::Closed:
        break;
    }
    m_holding = false;
    m_pool->Drop(m_process);
    piece.clear();
    const std::string ending = m_pool->EndingOf(m_process.pid);
    m_messages.failure = ending.empty() ? kProcessEnded : kProcessEnded + (": " + ending);
    return Arrival::Died;
}

ScriptStart RunScript(const std::shared_ptr<ScriptPool>& pool, const ScriptCall& call,
                      const std::function<bool()>& clientGone)
{
    const pool::Job job = JobOf(call);
    ScriptStart start;
    // A process that ended while free has not taken the job: the next one
    // may. Each try takes a process the keeper made since.
    for (int tries = 0; tries <= pool->Processes(); ++tries)
    {
        ScriptPool::Process process;
        bool waited = false;
        if (!pool->Acquire(process, waited))
        {
            start.why = pool->Failure();
            return start;
        }
        // A client that had a process at once sent its request a moment
        // ago; one that waited may have left meanwhile.
        if (waited && clientGone())
        {
            pool->Return(process);
            start.kind = ScriptStart::ClientGone;
            return start;
        }
        if (pool::SendJob(process.channel, job))
        {
            start.kind = ScriptStart::Running;
            start.output = std::make_unique<ScriptOutput>(pool, process);
            return start;
        }
        pool->Drop(process);
    }
    start.why = "no PHP process took the script";
    return start;
}
