#include "php/run_script.h"

#include "cgi_variables.h"
#include "http/http_text.h"
#include "http/request.h"
#include "php/connection_names.h"
#include "pool/pool_channel.h"

namespace
{
// What every script is told of the interface and the server.
const char* const kSpecialValue = "QuorvelPlus";
const char* const kCgiVersion = "CGI/1.1";
const char* const kAnswerProtocol = "HTTP/1.1";

// The whole run as a serving process takes it, in views of the call's own
// values: the request's server variables by name, every header line of the
// request (HTTP_HOST and the like come from them), and the body where it
// lies.
pool::Job JobOf(const ScriptCall& call)
{
    const Request& request = call.request;
    const ConnectionNames& names = call.names;
    const std::string_view none;
    pool::Job job;
    job.variables = {
        {cgi::kSpecial, kSpecialValue},
        {cgi::kDocumentRoot, call.docRoot},
        {cgi::kGatewayInterface, kCgiVersion},
        {cgi::kRequestMethod, request.method},
        {cgi::kRequestUri, request.target},
        {cgi::kScriptFilename, call.filePath},
        {cgi::kScriptName, call.scriptName},
        {cgi::kQueryString, request.query},
        {cgi::kPathInfo, call.pathInfo},
        {cgi::kPathTranslated, call.filePath},
        {cgi::kServerName, names.localHost},
        {cgi::kServerPort, names.localPort},
        {cgi::kServerProtocol, kAnswerProtocol},
        {cgi::kServerSoftware, kServerToken},
        {cgi::kRemoteAddr, names.peerAddress},
        {cgi::kRemotePort, names.peerPort},
        {cgi::kContentLength, call.withBody ? request.Header("content-length") : none},
        {cgi::kContentType, call.withBody ? request.Header("content-type") : none},
        {cgi::kServerAddr, names.localAddress},
    };
    job.headerLines = request.headerBlock;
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
