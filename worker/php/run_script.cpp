#include "php/run_script.h"

#include <new>

#include "http/header_lines.h"
#include "http/http_text.h"
#include "http/request.h"
#include "php/connection_names.h"
#include "php/script_thread.h"
#include "quorvel_php.h"

namespace
{
// The gateway's request record; it points into `call`, which must not
// change until the script has run.
ExtRequest ScriptRecord(const ScriptCall& call)
{
    const Request& request = call.request;
    ExtRequest record;
    record.SPECIAL = "QuorvelPlus";
    record.DOCUMENT_ROOT = call.docRoot.c_str();
    record.GATEWAY_INTERFACE = "CGI/1.1";
    record.REQUEST_METHOD = request.method.c_str();
    record.REQUEST_URI = request.target.c_str();
    record.SCRIPT_FILENAME = call.filePath.c_str();
    record.SCRIPT_NAME = call.scriptName.c_str();
    record.QUERY_STRING = request.query.c_str();
    record.PATH_INFO = call.pathInfo.c_str();
    record.PATH_TRANSLATED = call.filePath.c_str();
    record.SERVER_NAME = call.names.localHost.c_str();
    record.SERVER_PORT = call.names.localPort.c_str();
    record.SERVER_PROTOCOL = "HTTP/1.1";
    record.SERVER_SOFTWARE = kServerToken;
    record.REMOTE_ADDR = call.names.peerAddress.c_str();
    record.REMOTE_PORT = call.names.peerPort.c_str();
    record.HTTP_CONNECTION = request.Header("connection").c_str();
    record.HTTP_COOKIE = request.Header("cookie").c_str();
    record.HTTP_HOST = request.Header("host").c_str();
    record.HTTP_USER_AGENT = request.Header("user-agent").c_str();
    record.CONTENT_LENGTH = call.withBody ? request.Header("content-length").c_str() : "";
    record.CONTENT_TYPE = call.withBody ? request.Header("content-type").c_str() : "";
    return record;
}

struct Run
{
    const ExtRequest* record;
    const ScriptCall* call;
    std::string* output;
    ScriptMessages* messages;
    ScriptRun result;
};

// What the engine logged during the run, and why it failed.
void ReadMessages(ScriptMessages& messages)
{
    int length = 0;
    int notKept = 0;
    const char* bytes = extGetMessages(&length, &notKept);
    messages.messages = SplitMessages(bytes, length);
    messages.notKept = notKept > 0 ? static_cast<std::uint64_t>(notKept) : 0;
    const char* failure = extGetFailure();
    if (failure != nullptr)
        messages.failure = failure;
}

// The gateway calls of one run, up to the copy of its output; extDone
// follows whatever happens.
ScriptRun Execute(const ExtRequest& record, const ScriptCall& call, std::string& output,
                  ScriptMessages& messages)
{
    const Request& request = call.request;
    // Every request header reaches the script; the record carries only a
    // few. A chunked body reaches it decoded, as a plain body of its length,
    // so its coding is no longer the request's.
    const bool decoded = request.bodyRead && request.framing.kind == BodyFraming::Chunked;
    const std::string headerLines = decoded
        ? HeaderBlockWithout(request.headerBlock, "transfer-encoding")
        : request.headerBlock;
    if (extSetHeaders(headerLines.c_str()) != 0)
        return ScriptRun::OutOfMemory;
    if (extSetVariable("SERVER_ADDR", call.names.localAddress.c_str()) != 0)
        return ScriptRun::OutOfMemory;
    const char* postData = request.bodyRead ? request.body.data() : nullptr;
    const int status = extExec(&record, postData);
    try
    {
        ReadMessages(messages);
        if (status != 0)
            return ScriptRun::Failed;
        const int length = extGetResponseLength();
        const char* bytes = extGetResponse();
        if (bytes && length > 0)
            output.assign(bytes, static_cast<std::size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        return ScriptRun::OutOfMemory;
    }
    return ScriptRun::Ran;
}
} // namespace

ScriptRun RunScript(const ScriptCall& call, std::string& output, ScriptMessages& messages)
{
    const ExtRequest record = ScriptRecord(call);
    Run run{&record, &call, &output, &messages, ScriptRun::OutOfMemory};
    // The script thread runs one script at a time: the gateway keeps one
    // request's state for the whole process, from extSetHeaders to extDone.
    auto task = [](void* context) {
        auto* script = static_cast<Run*>(context);
        script->result =
            Execute(*script->record, *script->call, *script->output, *script->messages);
        extDone();
    };
    if (!RunOnScriptThread(task, &run))
        return ScriptRun::OutOfMemory;
    return run.result;
}
