// The request's variables and the engine's request information built from
// them.
#include "gateway_module.h"

#include <climits>
#include <cstring>
#include <strings.h>

#include "php_main.h"

const char* varValues[kVariableCount];
char* responseBuffer = nullptr;
std::uint32_t responseLength = 0;
const char* postData = nullptr;
std::uint32_t postOffset = 0;
std::vector<HeaderVariable> headerVariables;

extern const char* const varNames[kVariableCount] = {
    "SPECIAL",         "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "REQUEST_METHOD",
    "REQUEST_URI",     "SCRIPT_FILENAME", "SCRIPT_NAME",       "QUERY_STRING",
    "PATH_INFO",       "PATH_TRANSLATED", "SERVER_NAME",       "SERVER_PORT",
    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "REMOTE_ADDR",       "REMOTE_PORT",
    "HTTP_CONNECTION", "HTTP_COOKIE",     "HTTP_HOST",         "HTTP_USER_AGENT",
    "CONTENT_LENGTH",  "CONTENT_TYPE",
};

namespace {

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
const char* presentValue(const char* name)
{
    const char* value = findVariable(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

bool isTableName(const char* name)
{
    for (const char* tableName : varNames) {
        if (std::strcmp(tableName, name) == 0) {
            return true;
        }
    }
    return false;
}

void applyHeaderVariables()
{
    for (const HeaderVariable& variable : headerVariables) {
        for (std::size_t i = 0; i < kVariableCount; ++i) {
            if (variable.name == varNames[i]) {
                varValues[i] = variable.value.c_str();
            }
        }
    }
}

const char* findVariable(const char* name)
{
    // Header variables named like a table member hold the same value as it.
    for (const HeaderVariable& variable : headerVariables) {
        if (strcasecmp(variable.name.c_str(), name) == 0) {
            return variable.value.c_str();
        }
    }
    // A longer name still finds the table variable it begins with.
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        if (strncasecmp(varNames[i], name, std::strlen(varNames[i])) == 0) {
            return varValues[i];
        }
    }
    return nullptr;
}

void setupRequest()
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
    php_handle_auth_data(findVariable("HTTP_AUTHORIZATION"));

    const char* scriptPath = presentValue("PATH_TRANSLATED");
    if (scriptPath == nullptr) {
        scriptPath = presentValue("SCRIPT_FILENAME");
    }
    if (scriptPath == nullptr) {
        return; // no script path: the open fails later with 404
    }

    const char* uri = presentValue("PATH_INFO");
    if (uri == nullptr) {
        uri = presentValue("SCRIPT_NAME");
    }
    SG(request_info).request_uri = const_cast<char*>(uri);

    // A path that could climb out of the document root is never opened.
    // The engine frees path_translated itself when the open fails, so it
    // gets its own copy rather than the caller's string.
    if (std::strstr(scriptPath, "..") == nullptr) {
        SG(request_info).path_translated = estrdup(scriptPath);
    }

    SG(request_info).request_method = findVariable("REQUEST_METHOD");
    SG(request_info).query_string = const_cast<char*>(findVariable("QUERY_STRING"));
    SG(request_info).content_type = findVariable("CONTENT_TYPE");
    SG(request_info).content_length = readDeclaredLength(findVariable("CONTENT_LENGTH"));
}

void releaseRequest()
{
    if (SG(request_info).path_translated != nullptr) {
        efree(SG(request_info).path_translated);
        SG(request_info).path_translated = nullptr;
    }
}
