// The server interface module: the record the engine is started with, its
// callbacks, and the "cgi" engine module that carries the INI switches.
#include "gateway_module.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "file_checks.h"
#include "php_main.h"
#include "php_variables.h"
#include "php_ini.h"
#include "ext/standard/info.h"

namespace {

// ---------------------------------------------------------------------------
// INI switches of the "cgi" module, kept per engine context.

struct GatewayGlobals {
    zend_bool rfc2616Headers;
    zend_bool nph;
    zend_bool checkShebangLine;
    zend_bool impersonate;
};

#ifdef ZTS
ts_rsrc_id gatewayGlobalsId;
#define GATEWAY_G(v) ZEND_TSRMG(gatewayGlobalsId, GatewayGlobals*, v)
#define GATEWAY_GLOBALS_ARG (&gatewayGlobalsId)
#else
GatewayGlobals gatewayGlobals;
#define GATEWAY_G(v) (gatewayGlobals.v)
#define GATEWAY_GLOBALS_ARG (&gatewayGlobals)
#endif // ZTS

#define GATEWAY_INI_SWITCH(name, modifiable, member)                              \
    ZEND_INI_ENTRY3_EX(name, "0", modifiable, OnUpdateBool,                       \
                       reinterpret_cast<void*>(XtOffsetOf(GatewayGlobals, member)), \
                       reinterpret_cast<void*>(GATEWAY_GLOBALS_ARG), nullptr,     \
                       zend_ini_boolean_displayer_cb)

const zend_ini_entry_def gatewayIniEntries[] = {
    GATEWAY_INI_SWITCH("cgi.rfc2616_headers", PHP_INI_ALL, rfc2616Headers)
    GATEWAY_INI_SWITCH("cgi.nph", PHP_INI_ALL, nph)
    GATEWAY_INI_SWITCH("cgi.check_shebang_line", PHP_INI_SYSTEM, checkShebangLine)
    GATEWAY_INI_SWITCH("fastcgi.impersonate", PHP_INI_SYSTEM, impersonate)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};

void constructGatewayGlobals(void* globals)
{
    std::memset(globals, 0, sizeof(GatewayGlobals));
}

// The opcode cache (Zend OPcache) decides once, in its own start, whether it
// runs, and only for interface names it lists. Module starts run after the
// engine has made the PHP_SAPI constant from the interface's own name and
// read the INI files (php-NAME.ini is looked for under that name too), and
// before the cache's start. So this module's start lends the engine a name
// the cache accepts, and the interface gets its own name back in the
// engine's post-start step, which the cache runs before its own (and so
// before a preload script it may run). The name chosen is one that nothing
// else in the engine or its bundled extensions compares against (others
// are: "cli" for FFI and PCRE, "cgi-fcgi" and "litespeed" for libxml,
// "cli-server" and the FPM names for the cache's huge pages).
const char* const kNameTheCacheAccepts = "fastcgi";

// The post-start step that was set before this module's start.
zend_result (*enginePostStartup)() = nullptr;

void restoreInterfaceName()
{
    sapi_module.name = gatewayModule.name;
}

zend_result restoreNameAfterStartup()
{
    restoreInterfaceName();
    return enginePostStartup != nullptr ? enginePostStartup() : SUCCESS;
}

zend_result cgiModuleStartup(int /*type*/, int moduleNumber)
{
    sapi_module.name = const_cast<char*>(kNameTheCacheAccepts);
    recordFileChecks();
    enginePostStartup = zend_post_startup_cb;
    zend_post_startup_cb = restoreNameAfterStartup;
#ifdef ZTS
    ts_allocate_id(&gatewayGlobalsId, sizeof(GatewayGlobals), constructGatewayGlobals, nullptr);
#else
    constructGatewayGlobals(&gatewayGlobals);
#endif // ZTS
    return zend_register_ini_entries(gatewayIniEntries, moduleNumber);
}

zend_result cgiModuleShutdown(int /*type*/, int moduleNumber)
{
    zend_unregister_ini_entries(moduleNumber);
    return SUCCESS;
}

zend_module_entry cgiModuleEntry = {
    sizeof(zend_module_entry), // size of the record
    ZEND_MODULE_API_NO,        // the engine's own API number; a module built for
                               // an older engine (20060613) would be refused
    ZEND_DEBUG,                // debug build: as the engine
    USING_ZTS,                 // thread-safe build: as the engine
    nullptr,                   // ini_entry: registered at module start instead
    nullptr,                   // deps
    "cgi",                     // name
    nullptr,                   // functions
    cgiModuleStartup,          // module start: globals and INI switches
    cgiModuleShutdown,         // module end: INI switches
    nullptr,                   // request start
    nullptr,                   // request end
    display_ini_entries,       // information page: the four switches
    nullptr,                   // version
    0,                         // globals_size: allocated at module start
    nullptr,                   // globals id / pointer
    nullptr,                   // globals_ctor
    nullptr,                   // globals_dtor
    nullptr,                   // post-deactivate
    0,                         // module_started
    0,                         // type
    nullptr,                   // handle
    0,                         // module_number
    ZEND_MODULE_BUILD_ID,      // build_id
};

// ---------------------------------------------------------------------------
// Reason phrases for the status line written by sendHeaders.

struct StatusReason {
    int code;
    const char* phrase;
};

const StatusReason statusReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
    {0, nullptr},
};

// Phrase for a status code, or null when the table has none.
const char* findStatusReason(int code)
{
    const StatusReason* entry = statusReasons;
    while (entry->code != 0 && entry->code != code) {
        ++entry;
    }
    return entry->phrase;
}

// ---------------------------------------------------------------------------
// Callbacks.

// The output is handed out as an int length.
constexpr std::uint32_t kMaxResponseLength = INT_MAX;

int startup(sapi_module_struct* module)
{
    const int result = php_module_startup(module, &cgiModuleEntry) == FAILURE ? FAILURE : SUCCESS;
    // Also when the start failed before its post-start step.
    restoreInterfaceName();
    if (result == SUCCESS) {
        guardFileChecks();
    }
    return result;
}

// Defaults of the library for a development server, in place before the INI
// files are read, so that php.ini or a file in its scan folder still
// overrides each of them.
struct IniDefault {
    const char* name;
    const char* value;
};

const IniDefault iniDefaults[] = {
    // A saved script or included file runs on the next request: the cache
    // checks the file's modification time on every request (the engine's
    // default is every 2 seconds). The engine's opcache.file_update_protection
    // of 2 seconds stays: a file modified within the last 2 seconds is
    // compiled but not cached, so that a second save within the same second
    // (times are compared in whole seconds) is not missed.
    {"opcache.revalidate_freq", "0"},
    {"opcache.validate_timestamps", "1"},
    // file_exists(), is_file() and is_readable() of a cached script are
    // answered from the cache while the folder watches vouch for it (see
    // file_checks.cpp), and by the file system otherwise.
    {"opcache.enable_file_override", "1"},
};

void setIniDefaults(HashTable* configuration)
{
    for (const IniDefault& entry : iniDefaults) {
        zval value;
        ZVAL_NEW_STR(&value, zend_string_init(entry.value, std::strlen(entry.value), 1));
        zend_hash_str_update(configuration, entry.name, std::strlen(entry.name), &value);
    }
}

int deactivate()
{
    return SUCCESS;
}

size_t writeOutput(const char* bytes, size_t length)
{
    if (length == 0) {
        return 0;
    }
    if (length > kMaxResponseLength - responseLength) {
        php_handle_aborted_connection();
        return 0;
    }
    auto* grown = static_cast<char*>(std::realloc(responseBuffer, responseLength + length));
    if (grown == nullptr) {
        php_handle_aborted_connection();
        return 0;
    }
    std::memcpy(grown + responseLength, bytes, length);
    responseBuffer = grown;
    responseLength += static_cast<std::uint32_t>(length);
    return length;
}

void flush(void* /*serverContext*/)
{
    // Output leaves the library only once the whole request has run.
}

char* getVariable(const char* name, size_t /*nameLength*/)
{
    return const_cast<char*>(findVariable(name));
}

// Longest status line written; longer ones are cut.
constexpr size_t kMaxStatusLine = 1024;

bool isStatusHeader(const sapi_header_struct* header)
{
    constexpr size_t prefixLength = sizeof("Status:") - 1;
    return header->header_len > prefixLength && strncasecmp(header->header, "Status:", prefixLength) == 0;
}

bool hasStatusHeader(sapi_headers_struct* headers)
{
    zend_llist_position position;
    auto* header = static_cast<sapi_header_struct*>(zend_llist_get_first_ex(&headers->headers, &position));
    for (; header != nullptr;
         header = static_cast<sapi_header_struct*>(zend_llist_get_next_ex(&headers->headers, &position))) {
        if (isStatusHeader(header)) {
            return true;
        }
    }
    return false;
}

// Writes the status line the response needs into `line`; returns its length,
// 0 when the script's own "Status:" header stands in for it.
size_t formatStatusLine(sapi_headers_struct* headers, char (&line)[kMaxStatusLine])
{
    const char* statusLine = SG(sapi_headers).http_status_line;
    if (GATEWAY_G(rfc2616Headers) && statusLine != nullptr) {
        return ap_php_slprintf(line, sizeof(line), "%s\r\n", statusLine);
    }
    const char* blank = statusLine != nullptr ? std::strchr(statusLine, ' ') : nullptr;
    if (blank != nullptr && blank - statusLine >= 5 && strncasecmp(statusLine, "HTTP/", 5) == 0) {
        return ap_php_slprintf(line, sizeof(line), "Status:%s\r\n", blank);
    }
    if (hasStatusHeader(headers)) {
        return 0;
    }
    const int code = SG(sapi_headers).http_response_code;
    const char* phrase = findStatusReason(code);
    if (phrase != nullptr) {
        return ap_php_slprintf(line, sizeof(line), "Status: %d %s\r\n", code, phrase);
    }
    return ap_php_slprintf(line, sizeof(line), "Status: %d\r\n", code);
}

int sendHeaders(sapi_headers_struct* headers)
{
    if (GATEWAY_G(nph) || SG(sapi_headers).http_response_code != 200) {
        char line[kMaxStatusLine];
        const size_t length = formatStatusLine(headers, line);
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
    return SAPI_HEADER_SENT_SUCCESSFULLY;
}

size_t readPost(char* buffer, size_t count)
{
    zend_long remaining = SG(request_info).content_length - SG(read_post_bytes);
    if (remaining < 0) {
        remaining = 0;
    }
    const size_t n = count < static_cast<size_t>(remaining) ? count : static_cast<size_t>(remaining);
    if (n == 0 || postData == nullptr) {
        return 0;
    }
    std::memcpy(buffer, postData + postOffset, n);
    postOffset += static_cast<std::uint32_t>(n);
    return n;
}

char* readCookies()
{
    return const_cast<char*>(findVariable("HTTP_COOKIE"));
}

void registerServerVariables(zval* variables)
{
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        php_register_variable(varNames[i], varValues[i], variables);
    }
    // The other request headers; those the table carries are in it already.
    for (const HeaderVariable& header : headerVariables) {
        if (!isTableName(header.name.c_str())) {
            php_register_variable_safe(header.name.c_str(), header.value.data(), header.value.size(),
                                       variables);
        }
    }
    // The script's own address: its name and the path info after it. Engine
    // memory, so that a bailout here loses nothing.
    const char* scriptName = findVariable("SCRIPT_NAME");
    const char* pathInfo = findVariable("PATH_INFO");
    zend_string* self =
        zend_string_concat2(scriptName, std::strlen(scriptName), pathInfo, std::strlen(pathInfo));
    php_register_variable_safe("PHP_SELF", ZSTR_VAL(self), ZSTR_LEN(self), variables);
    zend_string_efree(self);
}

void logMessage(const char* message, int /*syslogType*/)
{
    std::fprintf(stderr, "%s\n", message);
}

} // namespace

bool shebangLineCheckEnabled()
{
    return GATEWAY_G(checkShebangLine);
}

sapi_module_struct gatewayModule = {
    const_cast<char*>("zepi"),                     // name: what scripts see as the interface (the
                                                   // opcode cache is shown another at start-up)
    const_cast<char*>("Orvane.Quorvel.Interface"), // pretty_name: the information page's server API
    startup,                                       // startup: module start with the "cgi" module
    php_module_shutdown_wrapper,                   // shutdown: module end
    nullptr,                                       // activate
    deactivate,                                    // deactivate: nothing to do at request end
    writeOutput,                                   // ub_write: appends to the output
    flush,                                         // flush: output leaves at the end only
    nullptr,                                       // get_stat: the engine's default
    getVariable,                                   // getenv: the request's variables
    zend_error,                                    // sapi_error
    nullptr,                                       // header_handler: the engine keeps the list
    sendHeaders,                                   // send_headers: writes the header block
    nullptr,                                       // send_header
    readPost,                                      // read_post: up to the declared length
    readCookies,                                   // read_cookies: HTTP_COOKIE
    registerServerVariables,                       // register_server_variables
    logMessage,                                    // log_message: standard error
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
    nullptr,                                       // ini_entries
    nullptr,                                       // additional_functions
    nullptr,                                       // input_filter_init
};
