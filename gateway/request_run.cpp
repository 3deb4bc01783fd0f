#include "request_run.h"

#include <cerrno>
#include <new>
#include <string>

#include "engine_module.h"

#include "php_main.h"
#include "fopen_wrappers.h"

#include "cgi_module.h"
#include "engine_lifecycle.h"
#include "opcache/cache_parts.h"
#include "request_variables.h"
#include "script_folder.h"
#include "time_limit.h"

namespace {

// Result when the engine bailed out outside the script's own run.
constexpr int kBailedOut = 255;

constexpr int kAccessDeniedCode = 403;
constexpr int kNotFoundCode = 404;

// Request end.
void endRequest(RequestState& request, zend_file_handle* script)
{
    cachePartsAtRequestEnd();
    if (script != nullptr) {
        zend_destroy_file_handle(script);
    }
    releaseRequestInfo();
    request.engineRequestOpen = false;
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

// Request start to request end. Runs inside runInBailoutScope, so it holds
// nothing that needs a destructor.
int startAndRunScript(RequestState& request)
{
    fillRequestInfo(request);

    // Request start.
    if (php_request_startup() == FAILURE) {
        // Undo the half-made start; the response gets nothing of it.
        SG(request_info).no_headers = 1;
        request.refusal = "the engine could not start the request";
        endRequest(request, nullptr);
        return kRequestRefused;
    }
    request.engineRequestOpen = true;
    // The engine keeps the previous request's status until something sets it.
    EG(exit_status) = 0;
    // For HEAD the engine would drop everything the script prints; the caller
    // needs the body's length for the head and decides itself what to send.
    SG(request_info).headers_only = 0;
    cachePartsAtRequestStart();
    announceTimeLimit();

    // php_fopen_primary_script fills the handle from path_translated.
    zend_file_handle script;
    zend_stream_init_filename(&script, nullptr);
    bool accessDenied = false;
    if (!openScript(&script, &accessDenied)) {
        SG(sapi_headers).http_response_code = accessDenied ? kAccessDeniedCode : kNotFoundCode;
        PUTS(accessDenied ? "Access denied.\n" : "No input file specified.\n");
        request.refusal = accessDenied ? "access denied to the script" : "no script at that path";
        endRequest(request, &script);
        return kRequestRefused;
    }

    // The engine's scanner skips a "#!" first line and counts it.
    if (shebangLineCheckEnabled()) {
        CG(skip_shebang) = 1;
    }
    enterScriptFolder(script.filename != nullptr ? ZSTR_VAL(script.filename) : nullptr);
    php_execute_script(&script);

    endRequest(request, &script);
    return EG(exit_status);
}

// A bailout is a longjmp to here: nothing in this scope may need a
// destructor.
int runInBailoutScope(RequestState& request)
{
    volatile int result = kBailedOut;
    zend_first_try {
        result = startAndRunScript(request);
    } zend_catch {
        result = kBailedOut;
        if (request.engineRequestOpen) {
            endRequest(request, nullptr);
        }
    } zend_end_try();
    return result;
}

} // namespace

int runRequest(RequestState& request)
{
    attachThreadContext();
    SG(request_info).path_translated = nullptr;
    attachRequest(&request);
    const int result = runInBailoutScope(request);
    detachRequest();
    noteFailure(request, result);
    return result;
}

void noteFailure(RequestState& request, int result)
{
    if (result == 0) {
        return;
    }
    try {
        if (request.refusal != nullptr) {
            request.failure = request.refusal;
        } else if (result == kBailedOut && !request.lastFatalError.empty()) {
            request.failure = request.lastFatalError;
        } else {
            request.failure = "exit status " + std::to_string(result);
        }
    } catch (const std::bad_alloc&) {
        request.failure.clear();
    }
}
