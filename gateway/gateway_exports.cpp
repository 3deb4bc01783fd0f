// The exports: they gather one request, run it, hand out its output and
// forget it.
#include "quorvel_php.h"

#include <cstdlib>
#include <new>

#include "cgi_variables.h"
#include "engine_lifecycle.h"
#include "engine_messages.h"
#include "request_output.h"
#include "request_run.h"
#include "request_state.h"
#include "script_folder.h"
#include "time_limit.h"

namespace {

// The request being gathered, run or read: one at a time, as the caller
// serialises the calls. Never destroyed, so that a caller still inside a
// request while the program ends finds it there.
RequestState& currentRequest()
{
    static RequestState* const request = new RequestState;
    return *request;
}

void setVariable(std::vector<ServerVariable>& variables, const char* name, const char* value)
{
    for (ServerVariable& variable : variables) {
        if (variable.name == name) {
            variable.value = value;
            return;
        }
    }
    variables.push_back({name, value});
}

// What a run leaves behind; the next run starts without it.
void forgetRun(RequestState& request)
{
    std::free(request.output);
    request.output = nullptr;
    request.outputLength = 0;
    request.outputCapacity = 0;
    request.writingHead = false;
    request.sinkRefused = false;
    request.engineRequestOpen = false;
    request.messages.clear();
    request.messagesNotKept = 0;
    request.refusal = nullptr;
    request.lastFatalError.clear();
    request.failure.clear();
    request.keptAheadOfEngine.clear();
}

// A message buffer as the exports hand it out.
const char* messageBuffer(const std::string& messages, std::uint32_t notKept, int* length, int* notKeptOut)
{
    if (length != nullptr) {
        *length = static_cast<int>(messages.size());
    }
    if (notKeptOut != nullptr) {
        *notKeptOut = static_cast<int>(notKept);
    }
    return messages.empty() ? nullptr : messages.data();
}

// Messages logged while no request ran, as last handed out.
struct MessagesOutsideRequests {
    std::string messages;
    std::uint32_t notKept = 0;
};

// What every run starts from: nothing of the last one, and the caller's
// body.
void BeginRun(RequestState& request, const char* postData)
{
    forgetRun(request);
    request.postData = postData;
    request.postOffset = 0;
}

// A run that cannot start; `why` is a static text.
int Refuse(RequestState& request, const char* why)
{
    request.refusal = why;
    noteFailure(request, kRequestRefused);
    return kRequestRefused;
}

// Runs the request with its own variables `given`, which stay the caller's
// and are let go of when it ends.
int RunGiven(RequestState& request, const ExtVariable* given, std::size_t count)
{
    if (!claimEngine()) {
        return Refuse(request, "the engine did not start, or runs another request");
    }
    request.given = given;
    request.givenCount = count;
    const int result = runRequest(request);
    request.given = nullptr;
    request.givenCount = 0;
    releaseEngine();
    return result;
}

} // namespace

extern "C" {

int extExec(const ExtRequest* record, const char* postData)
{
    RequestState& request = currentRequest();
    BeginRun(request, postData);
    if (record == nullptr) {
        return Refuse(request, "no request record");
    }
    // The one place where a record becomes variables: each member under its
    // name.
    ExtVariable given[kCgiVariableCount];
    std::size_t count = 0;
    for (const CgiVariable& row : kCgiVariables) {
        if (row.member != nullptr) {
            const char* value = record->*row.member;
            given[count++] = {row.name.data(), value != nullptr ? value : ""};
        }
    }
    return RunGiven(request, given, count);
}

int extExecVariables(const ExtVariable* variables, int count, const char* postData)
{
    RequestState& request = currentRequest();
    BeginRun(request, postData);
    if (variables == nullptr && count > 0) {
        return Refuse(request, "no request variables");
    }
    return RunGiven(request, variables, count > 0 ? static_cast<std::size_t>(count) : 0);
}

int extSetHeaders(const char* headerLines)
{
    RequestState& request = currentRequest();
    request.headerVariables.clear();
    if (headerLines == nullptr) {
        return 0;
    }
    try {
        request.headerVariables = variablesFromHeaderLines(headerLines);
    } catch (const std::bad_alloc&) {
        request.headerVariables.clear();
        return kRequestRefused;
    }
    return 0;
}

int extSetVariable(const char* name, const char* value)
{
    if (name == nullptr || *name == '\0') {
        return kRequestRefused;
    }
    try {
        setVariable(currentRequest().extraVariables, name, value != nullptr ? value : "");
    } catch (const std::bad_alloc&) {
        return kRequestRefused;
    }
    return 0;
}

int extGetResponseLength(void)
{
    return static_cast<int>(currentRequest().outputLength);
}

const char* extGetResponse(void)
{
    // Handed on to a sink, the output may leave its buffer behind.
    const RequestState& request = currentRequest();
    return request.outputLength > 0 ? request.output : nullptr;
}

const char* extGetMessages(int* length, int* notKept)
{
    const RequestState& request = currentRequest();
    return messageBuffer(request.messages, request.messagesNotKept, length, notKept);
}

const char* extGetFailure(void)
{
    const RequestState& request = currentRequest();
    return request.failure.empty() ? nullptr : request.failure.c_str();
}

const char* extGetEngineMessages(int* length, int* notKept)
{
    // Never destroyed, like the request state.
    static MessagesOutsideRequests* const handedOut = new MessagesOutsideRequests;
    takeMessagesOutsideRequests(handedOut->messages, handedOut->notKept);
    return messageBuffer(handedOut->messages, handedOut->notKept, length, notKept);
}

int extStartEngine(void)
{
    return engineStarted() ? 0 : kRequestRefused;
}

void extSetOutputSink(ExtOutputSink sink, void* context)
{
    setOutputSink(sink, context);
}

void extSetTimeLimitListener(ExtTimeLimitListener listener, void* context)
{
    setTimeLimitListener(listener, context);
}

void extStayInScriptFolders(int stay)
{
    stayInScriptFolders(stay != 0);
}

void extDone(void)
{
    RequestState& request = currentRequest();
    std::free(request.output);
    // The next request starts from nothing of this one.
    request = RequestState();
}

} // extern "C"
