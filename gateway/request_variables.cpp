#include "request_variables.h"

#include <climits>
#include <cstring>

#include "SAPI.h"
#include "php_main.h"
#include "php_variables.h"

#include "cgi_variables.h"
#include "text/ascii_text.h"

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
const char* presentValue(const RequestState& request, std::string_view name)
{
    const char* value = findVariable(request, name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Value of the variable of that whole name among `variables`, or null.
const char* FindAmong(const std::vector<ServerVariable>& variables, std::string_view name)
{
    for (const ServerVariable& variable : variables)
    {
        if (EqualsIgnoringCase(variable.name, name))
            return variable.value.c_str();
    }
    return nullptr;
}

bool HasExactly(const std::vector<ServerVariable>& variables, std::string_view name)
{
    for (const ServerVariable& variable : variables)
    {
        if (variable.name == name)
            return true;
    }
    return false;
}

// Value of the given variable of that whole name, the later of two; null
// when there is none.
const char* FindGiven(const RequestState& request, std::string_view name)
{
    for (std::size_t i = request.givenCount; i-- > 0;)
    {
        const ExtVariable& variable = request.given[i];
        if (variable.name != nullptr && EqualsIgnoringCase(variable.name, name))
            return variable.value != nullptr ? variable.value : "";
    }
    return nullptr;
}

// The place in the table of the member named exactly `name`;
// kCgiVariableCount for a name that has none.
std::size_t MemberPlace(std::string_view name)
{
    const CgiVariable* row = FindCgiVariable(name);
    if (row == nullptr || row->member == nullptr || row->name != name)
        return kCgiVariableCount;
    return static_cast<std::size_t>(row - kCgiVariables);
}

bool Named(const ExtVariable& variable)
{
    return variable.name != nullptr && *variable.name != '\0';
}

// The value that stands in each member's place: given, header and extra
// variables in rising precedence; null where none stands.
using MemberValues = const char* [kCgiVariableCount];

void FillMemberPlaces(const RequestState& request, MemberValues& places)
{
    for (std::size_t i = 0; i < request.givenCount; ++i)
    {
        const ExtVariable& variable = request.given[i];
        if (!Named(variable))
            continue;
        const std::size_t place = MemberPlace(variable.name);
        if (place < kCgiVariableCount)
            places[place] = variable.value != nullptr ? variable.value : "";
    }
    for (const std::vector<ServerVariable>* variables : {&request.headerVariables, &request.extraVariables})
    {
        for (const ServerVariable& variable : *variables)
        {
            const std::size_t place = MemberPlace(variable.name);
            if (place < kCgiVariableCount)
                places[place] = variable.value.c_str();
        }
    }
}

// Registers the variables of `variables` that have no member's place.
void RegisterOthers(const std::vector<ServerVariable>& variables, zval* into)
{
    for (const ServerVariable& variable : variables)
    {
        if (MemberPlace(variable.name) == kCgiVariableCount)
            php_register_variable_safe(variable.name.c_str(), variable.value.data(), variable.value.size(), into);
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

const char* findVariable(const RequestState& request, std::string_view name)
{
    if (const char* value = FindAmong(request.extraVariables, name))
        return value;
    if (const char* value = FindAmong(request.headerVariables, name))
        return value;
    if (const char* value = FindGiven(request, name))
        return value;
    const CgiVariable* row = FindCgiVariable(name);
    return row != nullptr && row->member != nullptr ? "" : nullptr;
}

void RegisterRequestVariables(const RequestState& request, zval* into)
{
    MemberValues places = {};
    FillMemberPlaces(request, places);
    for (std::size_t i = 0; i < kCgiVariableCount; ++i)
    {
        if (kCgiVariables[i].member != nullptr)
            php_register_variable(kCgiVariables[i].name.data(), places[i] != nullptr ? places[i] : "", into);
    }
    RegisterOthers(request.headerVariables, into);
    // A header variable of the same name stands in for a given one; an
    // extra one, registered last, for both.
    for (std::size_t i = 0; i < request.givenCount; ++i)
    {
        const ExtVariable& variable = request.given[i];
        if (Named(variable) && MemberPlace(variable.name) == kCgiVariableCount
            && !HasExactly(request.headerVariables, variable.name))
            php_register_variable(variable.name, variable.value != nullptr ? variable.value : "", into);
    }
    RegisterOthers(request.extraVariables, into);
    // The script's own address: its name and the path info after it. Engine
    // memory, so that a bailout here loses nothing.
    const char* scriptName = findVariable(request, cgi::kScriptName);
    const char* pathInfo = findVariable(request, cgi::kPathInfo);
    zend_string* self = zend_string_concat2(scriptName, std::strlen(scriptName), pathInfo, std::strlen(pathInfo));
    php_register_variable_safe("PHP_SELF", ZSTR_VAL(self), ZSTR_LEN(self), into);
    zend_string_efree(self);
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

    const char* scriptPath = presentValue(request, cgi::kPathTranslated);
    if (scriptPath == nullptr) {
        scriptPath = presentValue(request, cgi::kScriptFilename);
    }
    if (scriptPath == nullptr) {
        return; // no script path: the open fails later with 404
    }

    const char* uri = presentValue(request, cgi::kPathInfo);
    if (uri == nullptr) {
        uri = presentValue(request, cgi::kScriptName);
    }
    SG(request_info).request_uri = const_cast<char*>(uri);

    // A path that could climb out of the document root is never opened.
    // The engine frees path_translated itself when the open fails, so it
    // gets its own copy rather than the caller's string.
    if (!hasParentSegment(scriptPath)) {
        SG(request_info).path_translated = estrdup(scriptPath);
    }

    SG(request_info).request_method = findVariable(request, cgi::kRequestMethod);
    SG(request_info).query_string = const_cast<char*>(findVariable(request, cgi::kQueryString));
    SG(request_info).content_type = findVariable(request, cgi::kContentType);
    SG(request_info).content_length = readDeclaredLength(findVariable(request, cgi::kContentLength));
}

void releaseRequestInfo()
{
    if (SG(request_info).path_translated != nullptr) {
        efree(SG(request_info).path_translated);
        SG(request_info).path_translated = nullptr;
    }
}
