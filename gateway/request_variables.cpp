#include "request_variables.h"

#include <climits>
#include <cstring>

#include "php.h"
#include "SAPI.h"
#include "php_main.h"
#include "text/ascii_text.h"

namespace {

// In the order of the members of ExtRequest.
const char* const kVariableNames[kVariableCount] = {
    "SPECIAL",         "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "REQUEST_METHOD",
    "REQUEST_URI",     "SCRIPT_FILENAME", "SCRIPT_NAME",       "QUERY_STRING",
    "PATH_INFO",       "PATH_TRANSLATED", "SERVER_NAME",       "SERVER_PORT",
    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "REMOTE_ADDR",       "REMOTE_PORT",
    "HTTP_CONNECTION", "HTTP_COOKIE",     "HTTP_HOST",         "HTTP_USER_AGENT",
    "CONTENT_LENGTH",  "CONTENT_TYPE",
};

// The largest declared length taken; longer texts saturate here instead of
// overflowing the way atoi would.
constexpr long kMaxDeclaredLength = INT_MAX;

// A decimal number read the way atoi reads it (leading white space, an
// optional sign, digits up to the first other character); negative counts
// as 0.
long readDeclaredLength(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > kMaxDeclaredLength) {
            value = kMaxDeclaredLength;
        }
    }
    return negative ? 0 : value;
}

// A value that is not there counts as absent, so does an empty one.
const char* presentValue(const RequestState& request, const char* name)
{
    const char* value = findVariable(request, name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Value of the variable of that whole name among `variables`, or null.
const char* findAmong(const std::vector<ServerVariable>& variables, const char* name)
{
    for (const ServerVariable& variable : variables) {
        if (EqualsIgnoringCase(variable.name, name)) {
            return variable.value.c_str();
        }
    }
    return nullptr;
}

void pointTablePlacesAt(RequestState& request, const std::vector<ServerVariable>& variables)
{
    for (const ServerVariable& variable : variables) {
        for (std::size_t i = 0; i < kVariableCount; ++i) {
            if (variable.name == kVariableNames[i]) {
                request.values[i] = variable.value.c_str();
            }
        }
    }
}

// Whether a segment of `path` is exactly "..", the only name that climbs;
// two dots inside a name ("a..b.php", "my..site") are part of the name.
bool hasParentSegment(const char* path)
{
    for (const char* segment = path;; ++segment) {
        const char* end = std::strchr(segment, '/');
        const std::size_t length = end != nullptr ? end - segment : std::strlen(segment);
        if (length == 2 && segment[0] == '.' && segment[1] == '.') {
            return true;
        }
        if (end == nullptr) {
            return false;
        }
        segment = end;
    }
}

} // namespace

const char* variableName(std::size_t index)
{
    return kVariableNames[index];
}

bool isTableName(const char* name)
{
    for (const char* tableName : kVariableNames) {
        if (std::strcmp(tableName, name) == 0) {
            return true;
        }
    }
    return false;
}

void applyStandIns(RequestState& request)
{
    pointTablePlacesAt(request, request.headerVariables);
    pointTablePlacesAt(request, request.extraVariables);
}

const char* findVariable(const RequestState& request, const char* name)
{
    // Those named like a table member hold the same value as its place.
    if (const char* value = findAmong(request.extraVariables, name)) {
        return value;
    }
    if (const char* value = findAmong(request.headerVariables, name)) {
        return value;
    }
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        if (EqualsIgnoringCase(kVariableNames[i], name)) {
            return request.values[i];
        }
    }
    return nullptr;
}

void fillRequestInfo(const RequestState& request)
{
    SG(request_info).path_translated = nullptr;
    SG(request_info).request_method = nullptr;
    SG(request_info).query_string = nullptr;
    SG(request_info).request_uri = nullptr;
    SG(request_info).content_type = nullptr;
    SG(request_info).content_length = 0;
    SG(request_info).proto_num = 1000; // HTTP/1.0
    SG(sapi_headers).http_response_code = 200;
    // Sets all three of auth_user, auth_password and auth_digest, on every
    // request: the engine frees them at a request's end but leaves the
    // pointers. It fills PHP_AUTH_USER and PHP_AUTH_PW (Basic) or
    // PHP_AUTH_DIGEST from the Authorization header.
    php_handle_auth_data(findVariable(request, "HTTP_AUTHORIZATION"));

    const char* scriptPath = presentValue(request, "PATH_TRANSLATED");
    if (scriptPath == nullptr) {
        scriptPath = presentValue(request, "SCRIPT_FILENAME");
    }
    if (scriptPath == nullptr) {
        return; // no script path: the open fails later with 404
    }

    const char* uri = presentValue(request, "PATH_INFO");
    if (uri == nullptr) {
        uri = presentValue(request, "SCRIPT_NAME");
    }
    SG(request_info).request_uri = const_cast<char*>(uri);

    // A path that could climb out of the document root is never opened.
    // The engine frees path_translated itself when the open fails, so it
    // gets its own copy rather than the caller's string.
    if (!hasParentSegment(scriptPath)) {
        SG(request_info).path_translated = estrdup(scriptPath);
    }

    SG(request_info).request_method = findVariable(request, "REQUEST_METHOD");
    SG(request_info).query_string = const_cast<char*>(findVariable(request, "QUERY_STRING"));
    SG(request_info).content_type = findVariable(request, "CONTENT_TYPE");
    SG(request_info).content_length = readDeclaredLength(findVariable(request, "CONTENT_LENGTH"));
}

void releaseRequestInfo()
{
    if (SG(request_info).path_translated != nullptr) {
        efree(SG(request_info).path_translated);
        SG(request_info).path_translated = nullptr;
    }
}
