#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// Parsing of a request head, on bytes only, so it can be tested without a
// connection.

using HeaderMap = std::unordered_map<std::string, std::string>;

// Where the head ends in the bytes received so far.
struct HeadScan
{
    enum State
    {
        Incomplete, // no blank line yet
        Complete,   // `length` bytes up to and including "\r\n\r\n"
        Malformed   // a NUL byte before the blank line
    };
    State state;
    std::size_t length;
};

HeadScan ScanRequestHead(std::string_view received);

// The request line split into its tokens, and the header lines as received.
struct RequestLine
{
    std::string method;
    std::string target;
    std::string protocol;
    std::string headerBlock; // each line ends in "\r\n"; "" without headers
};

// Splits a complete head (up to and including "\r\n\r\n"). False when the
// request line lacks its blanks or its "\r", or the target does not begin
// with "/" (so "*" and absolute targets are refused).
bool SplitRequestHead(std::string_view head, RequestLine& line);

// Parses the header lines into lower-case names and trimmed values; a later
// line replaces an earlier one of the same name. False at the first line
// without ":" (what was stored before it stays).
bool ParseHeaderLines(std::string_view block, HeaderMap& headers);

// A decimal "content-length" value: leading white space and a "+" allowed,
// then digits to the end. Values too large for 64 bits saturate, so the
// caller's size limit refuses them.
bool ParseContentLength(std::string_view text, std::uint64_t& length);
