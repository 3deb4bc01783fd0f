/*
 * Builds the status line that heads a script's header block from the engine's own status line, a
 * "Status:" header the script sent, or the response code, tried in that order by formatStatusLine.
 * The result goes into the caller's fixed buffer of kMaxStatusLine bytes. The lookup helpers only
 * read the reason table and the engine's header list.
 */
#include "status_line.h"

#include <cstring>

#include "text/ascii_text.h"

namespace {

struct StatusReason {
    int code;
    const char* phrase;
};

// Reason phrases by code, searched front to back; a code missing here, such as 418, gets a line
// with the number alone, "Status: 418".
const StatusReason kStatusReasons[] = {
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
};

// Phrase for a status code, or null when the table has none.
const char* findStatusReason(int code)
{
    for (const StatusReason& entry : kStatusReasons) {
        if (entry.code == code) {
            return entry.phrase;
        }
    }
    return nullptr;
}

bool isStatusHeader(const sapi_header_struct* header)
{
    constexpr std::string_view prefix = "Status:";
    // The length must exceed the prefix, so a header that is just "Status:" with nothing after it
    // does not count; the prefix matches without regard to case, so "status: 404" counts.
    return header->header_len > prefix.size() &&
           StartsWithIgnoringCase(std::string_view(header->header, header->header_len), prefix);
}

bool hasStatusHeader(sapi_headers_struct* headers)
{
    zend_llist_position position;
    // The _ex walk keeps its place in the local position, so the list's own traversal pointer is
    // left where it was.
    auto* header = static_cast<sapi_header_struct*>(zend_llist_get_first_ex(&headers->headers, &position));
    for (; header != nullptr;
         header = static_cast<sapi_header_struct*>(zend_llist_get_next_ex(&headers->headers, &position))) {
        if (isStatusHeader(header)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::size_t formatStatusLine(sapi_headers_struct* headers, bool rfc2616Headers, char (&line)[kMaxStatusLine])
{
    const char* statusLine = SG(sapi_headers).http_status_line;
    // With the switch on, the engine's line goes out unchanged; with no line set, the checks below
    // still run.
    if (rfc2616Headers && statusLine != nullptr) {
        return ap_php_slprintf(line, sizeof(line), "%s\r\n", statusLine);
    }
    const char* blank = statusLine != nullptr ? std::strchr(statusLine, ' ') : nullptr;
    // Otherwise an "HTTP/..." line is turned into a CGI one: everything from its first blank on
    // follows "Status:", so "HTTP/1.1 404 Not Found" becomes "Status: 404 Not Found\r\n".
    if (blank != nullptr && StartsWithIgnoringCase(std::string_view(statusLine, blank - statusLine), "HTTP/")) {
        return ap_php_slprintf(line, sizeof(line), "Status:%s\r\n", blank);
    }
    // The script's own Status header stands in, so 0 tells the caller to write no line.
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
