// The CGI variables a request hands its script, named once for the program
// that builds them, the channel that carries them and the library that gives
// them to the engine. Plain names and constants only, so that the program
// needs this header and not the library.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "quorvel_php.h"
#include "text/ascii_text.h"

namespace cgi
{
inline constexpr std::string_view kSpecial = "SPECIAL";
inline constexpr std::string_view kDocumentRoot = "DOCUMENT_ROOT";
inline constexpr std::string_view kGatewayInterface = "GATEWAY_INTERFACE";
inline constexpr std::string_view kRequestMethod = "REQUEST_METHOD";
inline constexpr std::string_view kRequestUri = "REQUEST_URI";
inline constexpr std::string_view kScriptFilename = "SCRIPT_FILENAME";
inline constexpr std::string_view kScriptName = "SCRIPT_NAME";
inline constexpr std::string_view kQueryString = "QUERY_STRING";
inline constexpr std::string_view kPathInfo = "PATH_INFO";
inline constexpr std::string_view kPathTranslated = "PATH_TRANSLATED";
inline constexpr std::string_view kServerName = "SERVER_NAME";
inline constexpr std::string_view kServerPort = "SERVER_PORT";
inline constexpr std::string_view kServerProtocol = "SERVER_PROTOCOL";
inline constexpr std::string_view kServerSoftware = "SERVER_SOFTWARE";
inline constexpr std::string_view kRemoteAddr = "REMOTE_ADDR";
inline constexpr std::string_view kRemotePort = "REMOTE_PORT";
inline constexpr std::string_view kHttpConnection = "HTTP_CONNECTION";
inline constexpr std::string_view kHttpCookie = "HTTP_COOKIE";
inline constexpr std::string_view kHttpHost = "HTTP_HOST";
inline constexpr std::string_view kHttpUserAgent = "HTTP_USER_AGENT";
inline constexpr std::string_view kContentLength = "CONTENT_LENGTH";
inline constexpr std::string_view kContentType = "CONTENT_TYPE";
inline constexpr std::string_view kServerAddr = "SERVER_ADDR";
} // namespace cgi

struct CgiVariable
{
    std::string_view name; // a literal: its data() is also a C string
    // Its member of ExtRequest; null for a variable the record lacks. A
    // variable with a member is in every request's $_SERVER, empty when
    // nothing gave it a value.
    const char* ExtRequest::*member;
};

// The members of ExtRequest in their order, which is also their order in
// $_SERVER, then the variables the record lacks.
inline constexpr CgiVariable kCgiVariables[] = {
    {cgi::kSpecial, &ExtRequest::SPECIAL},
    {cgi::kDocumentRoot, &ExtRequest::DOCUMENT_ROOT},
    {cgi::kGatewayInterface, &ExtRequest::GATEWAY_INTERFACE},
    {cgi::kRequestMethod, &ExtRequest::REQUEST_METHOD},
    {cgi::kRequestUri, &ExtRequest::REQUEST_URI},
    {cgi::kScriptFilename, &ExtRequest::SCRIPT_FILENAME},
    {cgi::kScriptName, &ExtRequest::SCRIPT_NAME},
    {cgi::kQueryString, &ExtRequest::QUERY_STRING},
    {cgi::kPathInfo, &ExtRequest::PATH_INFO},
    {cgi::kPathTranslated, &ExtRequest::PATH_TRANSLATED},
    {cgi::kServerName, &ExtRequest::SERVER_NAME},
    {cgi::kServerPort, &ExtRequest::SERVER_PORT},
    {cgi::kServerProtocol, &ExtRequest::SERVER_PROTOCOL},
    {cgi::kServerSoftware, &ExtRequest::SERVER_SOFTWARE},
    {cgi::kRemoteAddr, &ExtRequest::REMOTE_ADDR},
    {cgi::kRemotePort, &ExtRequest::REMOTE_PORT},
    {cgi::kHttpConnection, &ExtRequest::HTTP_CONNECTION},
    {cgi::kHttpCookie, &ExtRequest::HTTP_COOKIE},
    {cgi::kHttpHost, &ExtRequest::HTTP_HOST},
    {cgi::kHttpUserAgent, &ExtRequest::HTTP_USER_AGENT},
    {cgi::kContentLength, &ExtRequest::CONTENT_LENGTH},
    {cgi::kContentType, &ExtRequest::CONTENT_TYPE},
    {cgi::kServerAddr, nullptr},
};

inline constexpr std::size_t kCgiVariableCount = std::size(kCgiVariables);

// The row of `name`, compared in any letter case, as getenv() finds a
// variable; null when the table has no such name.
inline const CgiVariable* FindCgiVariable(std::string_view name)
{
    for (const CgiVariable& row : kCgiVariables)
        if (EqualsIgnoringCase(row.name, name))
            return &row;
    return nullptr;
}

namespace cgi
{
// Whether every member of ExtRequest has exactly one row.
constexpr bool EachMemberOnce()
{
    std::size_t members = 0;
    for (std::size_t i = 0; i < kCgiVariableCount; ++i)
    {
        if (kCgiVariables[i].member == nullptr)
            continue;
        ++members;
        for (std::size_t j = 0; j < i; ++j)
            if (kCgiVariables[j].member == kCgiVariables[i].member)
                return false;
    }
    return members * sizeof(const char*) == sizeof(ExtRequest);
}
static_assert(EachMemberOnce(), "every member of ExtRequest has one row of the table");
} // namespace cgi
