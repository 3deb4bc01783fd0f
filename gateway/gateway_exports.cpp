// The exports: they gather one request, run it, hand out its output and
// forget it.
#include "quorvel_php.h"

#include <cstdlib>
#include <new>

#include "engine_lifecycle.h"
#include "engine_messages.h"
#include "request_output.h"
#include "request_run.h"
#include "request_variables.h"
#include "request_state.h"
#include "script_folder.h"
#include "time_limit.h"

namespace {

// The record's members in the order of the variable table.
const char* ExtRequest::* const kRecordMembers[kVariableCount] = {
    &ExtRequest::SPECIAL,         &ExtRequest::DOCUMENT_ROOT,   &ExtRequest::GATEWAY_INTERFACE,
    &ExtRequest::REQUEST_METHOD,  &ExtRequest::REQUEST_URI,     &ExtRequest::SCRIPT_FILENAME,
    &ExtRequest::SCRIPT_NAME,     &ExtRequest::QUERY_STRING,    &ExtRequest::PATH_INFO,
    &ExtRequest::PATH_TRANSLATED, &ExtRequest::SERVER_NAME,     &ExtRequest::SERVER_PORT,
    &ExtRequest::SERVER_PROTOCOL, &ExtRequest::SERVER_SOFTWARE, &ExtRequest::REMOTE_ADDR,
    &ExtRequest::REMOTE_PORT,     &ExtRequest::HTTP_CONNECTION, &ExtRequest::HTTP_COOKIE,
    &ExtRequest::HTTP_HOST,       &ExtRequest::HTTP_USER_AGENT, &ExtRequest::CONTENT_LENGTH,
    &ExtRequest::CONTENT_TYPE,
};
static_assert(sizeof(ExtRequest) == kVariableCount * sizeof(const char*),
              "every member of ExtRequest has its place in the variable table");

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

} // namespace

extern "C" {

int extExec(const ExtRequest* record, const char* postData)
{
    RequestState& request = currentRequest();
    forgetRun(request);
    request.postData = postData;
    request.postOffset = 0;
    if (record == nullptr || !claimEngine()) {
        request.refusal = record == nullptr ? "no request record" : "the engine did not start, or runs another request";
        noteFailure(request, kRequestRefused);
        return kRequestRefused;
    }
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        const char* value = record->*kRecordMembers[i];
        request.values[i] = value != nullptr ? value : "";
    }
    applyStandIns(request);
    const int result = runRequest(request);
    releaseEngine();
    return result;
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
