#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request_parser.h"
#include "http/response.h"

// One request as read from a connection. Each request starts from a fresh
// value, so nothing of one request can reach the next. Bytes stay bytes:
// paths and header values pass through unchanged.
struct Request
{
    std::string method;
    std::string target;   // as sent: "/a%20b/c.php/x?q=1"
    std::string protocol; // "HTTP/1.1"
    std::string path;     // the target before its "?", percent-decoded: "/a b/c.php/x"
    std::string query;    // after the target's first "?", as sent
    // The header lines as received, each ending in "\r\n": the one form the
    // request keeps of its headers. The log shows them, scripts get every
    // one of them, and a header's value is read from them. Once a chunked
    // body is decoded they say what the script is given: a plain body of its
    // length.
    std::string headerBlock;
    BodyFraming framing{BodyFraming::None, 0};
    // The client waits for "100 Continue" before it sends the body.
    bool expectContinue = false;
    // The body, once read (see Connection::ReadBody).
    bool bodyRead = false;
    std::string body;

    HeaderLines Headers() const { return HeaderLines(headerBlock); }
    // A header's value (of its last line); "" when the request did not
    // carry it.
    std::string_view Header(std::string_view lowerCaseName) const;
    // True while the head announced a body that has not been read.
    bool BodyAnnounced() const;
};

// Reads a complete head (as ScanRequestHead measured it) into `request`,
// which should be fresh. Returns the answer to send instead of serving the
// request, if any: 400 for a head that does not split into a request line
// and header lines, a method that is not a token, a protocol that is not
// "HTTP/<digit>.<digit>", header lines HeaderLinesValid refuses, a host
// that is not one (or none from HTTP/1.1), or a path that does not decode;
// 505 for an HTTP version other than 1.x; 501 for a transfer coding
// other than chunked; 417 for an expectation other than 100-continue. All
// of them but the path's close the connection, since the stream can no
// longer be trusted to frame a next request. `request.method` is "" when
// not even the request line could be read.
std::optional<Response> ParseRequestHead(std::string_view head, Request& request);
