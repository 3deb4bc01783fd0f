// The exports and the run of one request through the engine.
#include "quorvel_php.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "file_checks.h"
#include "gateway_lifecycle.h"
#include "gateway_module.h"
#include "script_watch.h"
#include "signal_handlers.h"

#include "php_main.h"
#include "fopen_wrappers.h"

namespace {

constexpr int kRequestRefused = -1;
// Result when the engine bailed out to runScript, outside the script's run.
constexpr int kBailedOut = 255;

constexpr int kAccessDeniedCode = 403;
constexpr int kNotFoundCode = 404;

// The record's members in table order, so that index i of varValues holds
// the value of the variable in place i of varNames.
const char* ExtRequest::* const recordMembers[kVariableCount] = {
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

// What the engine's server context points at while a request runs; the
// engine only needs it to be set.
char serverContextMarker;

// True from a successful request start until the request's end, so that a
// bailout reaching runScript can still end the request.
bool requestOpen = false;

void endRequest(zend_file_handle* script)
{
    endWatchedRequest();
    if (script != nullptr) {
        zend_destroy_file_handle(script);
    }
    releaseRequest();
    requestOpen = false;
    php_request_shutdown(nullptr);
}

// Opens the primary script named by the request. On failure tells whether
// it was for lack of permission.
bool openScript(zend_file_handle* script, bool* accessDenied)
{
    *accessDenied = false;
    const char* path = SG(request_info).path_translated;
    if (path == nullptr) {
        return false;
    }
    if (php_check_open_basedir(path) != 0) {
        return false;
    }
    if (php_fopen_primary_script(script) == FAILURE) {
        *accessDenied = errno == EACCES;
        return false;
    }
    return true;
}

// Request start to request end. Runs inside runScript's bailout scope, so it
// holds nothing that needs a destructor.
int runRequest()
{
    SG(server_context) = &serverContextMarker;
    setupRequest();

    // Request start.
    if (php_request_startup() == FAILURE) {
        // Undo the half-made start; the response gets nothing of it.
        SG(request_info).no_headers = 1;
        endRequest(nullptr);
        return kRequestRefused;
    }
    requestOpen = true;
    keepSignalHandlers();
    // The engine keeps the previous request's status until something sets it.
    EG(exit_status) = 0;
    // For HEAD the engine would drop everything the script prints; the caller
    // needs the body's length for the head and decides itself what to send.
    SG(request_info).headers_only = 0;
    beginWatchedRequest();
    beginFileChecks();

    // php_fopen_primary_script fills the handle from path_translated.
    zend_file_handle script;
    zend_stream_init_filename(&script, nullptr);
    bool accessDenied = false;
    if (!openScript(&script, &accessDenied)) {
        SG(sapi_headers).http_response_code = accessDenied ? kAccessDeniedCode : kNotFoundCode;
        PUTS(accessDenied ? "Access denied.\n" : "No input file specified.\n");
        endRequest(&script);
        return kRequestRefused;
    }

    // The engine's scanner skips a "#!" first line and counts it.
    if (shebangLineCheckEnabled()) {
        CG(skip_shebang) = 1;
    }
    php_execute_script(&script);

    // Request end.
    endRequest(&script);
    return EG(exit_status);
}

// Runs one request inside the engine's bailout scope. A bailout is a
// longjmp: nothing here may need a destructor.
int runScript()
{
    attachThreadContext();
    SG(request_info).path_translated = nullptr;

    volatile int result = kBailedOut;
    zend_first_try {
        result = runRequest();
    } zend_catch {
        result = kBailedOut;
        if (requestOpen) {
            endRequest(nullptr);
        }
    } zend_end_try();

    SG(server_context) = nullptr;
    return result;
}

} // namespace

extern "C" {

int extExec(const ExtRequest* request, const char* post)
{
    responseBuffer = nullptr;
    responseLength = 0;
    postOffset = 0;
    postData = post;
    if (request == nullptr || !engineStarted()) {
        return kRequestRefused;
    }
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        const char* value = request->*recordMembers[i];
        varValues[i] = value != nullptr ? value : "";
    }
    applyHeaderVariables();
    return runScript();
}

int extSetHeaders(const char* headerLines)
{
    headerVariables.clear();
    if (headerLines == nullptr) {
        return 0;
    }
    try {
        headerVariables = variablesFromHeaderLines(headerLines);
    } catch (const std::bad_alloc&) {
        headerVariables.clear();
        return kRequestRefused;
    }
    return 0;
}

int extGetResponseLength(void)
{
    return static_cast<int>(responseLength);
}

const char* extGetResponse(void)
{
    return responseBuffer;
}

void extDone(void)
{
    std::free(responseBuffer);
    responseBuffer = nullptr;
    responseLength = 0;
    // Header lines belong to one request: the next one starts without them.
    headerVariables = std::vector<HeaderVariable>();
}

} // extern "C"
