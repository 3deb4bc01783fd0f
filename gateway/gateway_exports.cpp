// The exports: they gather one request, run it, hand out its output and
// forget it.
#include "quorvel_php.h"

#include <cstdlib>
#include <new>

#include "engine_lifecycle.h"
#include "request_run.h"
#include "request_variables.h"
#include "request_state.h"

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

} // namespace

extern "C" {

int extExec(const ExtRequest* record, const char* postData)
{
    RequestState& request = currentRequest();
    std::free(request.output);
    request.output = nullptr;
    request.outputLength = 0;
    request.postData = postData;
    request.postOffset = 0;
    if (record == nullptr || !claimEngine()) {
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
    return currentRequest().output;
}

void extDone(void)
{
    RequestState& request = currentRequest();
    std::free(request.output);
    // The next request starts from nothing of this one.
    request = RequestState();
}

} // extern "C"
