// After the engine's own interfaces (sapi/embed, sapi/cli): the module
// record written out member by member, and its callbacks.
#include "engine_module.h"

#include <cstdio>
#include <cstring>

#include "php_main.h"

#include "cgi_module.h"
#include "engine_messages.h"
#include "opcache/cache_parts.h"
#include "request_output.h"
#include "request_variables.h"
#include "status_line.h"
#include "time_limit.h"

namespace {

// The running request; null outside one (module start and end).
RequestState* runningRequest()
{
    return static_cast<RequestState*>(SG(server_context));
}

// Module start: the engine's, with this library's "cgi" module.
int startup(sapi_module_struct* module)
{
    const bool started = php_module_startup(module, &cgiModuleEntry) == SUCCESS;
    if (started) {
        watchEngineErrors();
        watchTimeLimit();
    }
    cachePartsAfterEngineStart(started);
    return started ? SUCCESS : FAILURE;
}

// Defaults of the library for a development server, in place before the INI
// files are read, so that php.ini or a file in its scan folder still
// overrides each of them (see the README's PHP section).
struct IniDefault {
    const char* name;
    const char* value;
};

const IniDefault kIniDefaults[] = {
    // A saved script or included file runs on the next request.
    {"opcache.revalidate_freq", "0"},
    {"opcache.validate_timestamps", "1"},
    // file_exists(), is_file() and is_readable() of a cached script may be
    // answered by the cache (see opcache/file_checks.cpp).
    {"opcache.enable_file_override", "1"},
};

void setIniDefaults(HashTable* configuration)
{
    for (const IniDefault& entry : kIniDefaults) {
        zval value;
        ZVAL_NEW_STR(&value, zend_string_init(entry.value, std::strlen(entry.value), 1));
        zend_hash_str_update(configuration, entry.name, std::strlen(entry.name), &value);
    }
}

// Request end: nothing of the interface's own to undo.
int deactivate()
{
    return SUCCESS;
}

size_t writeOutput(const char* bytes, size_t length)
{
    RequestState* request = runningRequest();
    if (length == 0 || request == nullptr) {
        return length;
    }
    if (!takeOutput(*request, bytes, length)) {
        php_handle_aborted_connection();
        return 0;
    }
    return length;
}

void flush(void* /*serverContext*/)
{
    // Without a sink, output leaves the library once the whole request has
    // run.
    RequestState* request = runningRequest();
    if (request == nullptr || !outputSinkSet() || request->sinkRefused) {
        return;
    }
    // A flush sends the head if it has not gone, as servers that send
    // output as it comes do.
    sapi_send_headers();
    if (!handOnWaitingOutput(*request)) {
        php_handle_aborted_connection();
    }
}

char* getVariable(const char* name, size_t /*nameLength*/)
{
    const RequestState* request = runningRequest();
    return request != nullptr ? const_cast<char*>(findVariable(*request, name)) : nullptr;
}

int sendHeaders(sapi_headers_struct* headers)
{
    RequestState* request = runningRequest();
    if (request != nullptr) {
        request->writingHead = true;
    }
    if (nphEnabled() || SG(sapi_headers).http_response_code != 200) {
        char line[kMaxStatusLine];
        const size_t length = formatStatusLine(headers, rfc2616HeadersEnabled(), line);
        if (length > 0) {
            PHPWRITE_H(line, length);
        }
    }
    zend_llist_position position;
    auto* header = static_cast<sapi_header_struct*>(zend_llist_get_first_ex(&headers->headers, &position));
    for (; header != nullptr;
         header = static_cast<sapi_header_struct*>(zend_llist_get_next_ex(&headers->headers, &position))) {
        if (header->header_len == 0) {
            continue;
        }
        PHPWRITE_H(header->header, header->header_len);
        PHPWRITE_H("\r\n", 2);
    }
    PHPWRITE_H("\r\n", 2);
    if (request != nullptr) {
        request->writingHead = false;
    }
    return SAPI_HEADER_SENT_SUCCESSFULLY;
}

size_t readPost(char* buffer, size_t count)
{
    RequestState* request = runningRequest();
    zend_long remaining = SG(request_info).content_length - SG(read_post_bytes);
    if (remaining < 0) {
        remaining = 0;
    }
    const size_t n = count < static_cast<size_t>(remaining) ? count : static_cast<size_t>(remaining);
    if (n == 0 || request == nullptr || request->postData == nullptr) {
        return 0;
    }
    std::memcpy(buffer, request->postData + request->postOffset, n);
    request->postOffset += static_cast<std::uint32_t>(n);
    return n;
}

// Called by the engine whenever a server context is set.
char* readCookies()
{
    return getVariable("HTTP_COOKIE", 0);
}

void registerServerVariables(zval* variables)
{
    const RequestState* request = runningRequest();
    if (request != nullptr) {
        RegisterRequestVariables(*request, variables);
    }
}

void logMessage(const char* message, int /*syslogType*/)
{
    std::fprintf(stderr, "%s\n", message);
    keepLoggedMessage(runningRequest(), message);
}

} // namespace

void attachRequest(RequestState* request)
{
    SG(server_context) = request;
}

void detachRequest()
{
    SG(server_context) = nullptr;
}

sapi_module_struct gatewayModule = {
    const_cast<char*>("zepi"),                     // name: what scripts see as the interface
    const_cast<char*>("Orvane.Quorvel.Interface"), // pretty_name: the information page's server API
    startup,                                       // startup: module start with the "cgi" module
    php_module_shutdown_wrapper,                   // shutdown: module end
    nullptr,                                       // activate
    deactivate,                                    // deactivate: request end
    writeOutput,                                   // ub_write: keeps or hands on the request's output
    flush,                                         // flush: hands on the output, when a sink is set
    nullptr,                                       // get_stat: the engine's default
    getVariable,                                   // getenv: the request's variables, by whole name
    zend_error,                                    // sapi_error
    nullptr,                                       // header_handler: the engine keeps the list
    sendHeaders,                                   // send_headers: writes the header block
    nullptr,                                       // send_header
    readPost,                                      // read_post: up to the declared length
    readCookies,                                   // read_cookies: HTTP_COOKIE
    registerServerVariables,                       // register_server_variables
    logMessage,                                    // log_message: standard error, and kept
    nullptr,                                       // get_request_time: the engine's default
    nullptr,                                       // terminate_process
    nullptr,                                       // php_ini_path_override: the engine searches
    nullptr,                                       // default_post_reader
    nullptr,                                       // treat_data
    nullptr,                                       // executable_location
    0,                                             // php_ini_ignore
    0,                                             // php_ini_ignore_cwd
    nullptr,                                       // get_fd
    nullptr,                                       // force_http_10
    nullptr,                                       // get_target_uid
    nullptr,                                       // get_target_gid
    nullptr,                                       // input_filter
    setIniDefaults,                                // ini_defaults: the library's own defaults
    0,                                             // phpinfo_as_text
    nullptr,                                       // ini_entries: set at load (engine_settings.h)
    nullptr,                                       // additional_functions
    nullptr,                                       // input_filter_init
};
