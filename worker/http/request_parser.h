#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Parsing of a request head, on bytes only, so it can be tested without a
// connection.

// A request's header lines as received ("Name: value", lines ending in
// "\r\n" or "\n"; a head holds no other CR), read where they lie.
class HeaderLines
{
public:
    explicit HeaderLines(std::string_view block) : m_block(block) {}

    // The value of the last line whose name is `lowerCaseName` in any
    // letter case, blanks trimmed; none when no line has that name.
    std::optional<std::string_view> Find(std::string_view lowerCaseName) const;

    std::string_view Block() const { return m_block; }

private:
    std::string_view m_block;
};

// Where the head ends in the bytes received so far. A line ends in "\r\n"
// or in a bare "\n"; the head ends at the first empty line after the
// request line.
struct HeadScan
{
    enum State
    {
        Incomplete, // no empty line yet
        Complete,   // `length` bytes up to and including the empty line
        Malformed   // a NUL byte, or a CR not followed by LF, before the end
    };
    State state;
    std::size_t length;
};

HeadScan ScanRequestHead(std::string_view received);

// How many bytes at the start of `received` are empty lines ("\r\n" or
// "\n"), which a client may send between two requests. A "\r" at the very
// end is not counted: its "\n" may still come.
std::size_t LeadingEmptyLines(std::string_view received);

// The request line split into its tokens, and the header lines as received.
struct RequestLine
{
    std::string method;
    std::string target;
    std::string protocol;
    std::string headerBlock; // each line ends in "\r\n"; "" without headers
};

// Splits a complete head (as ScanRequestHead measured it); bare "\n" line
// ends become "\r\n". False when the request line lacks its blanks, or the
// target does not begin with "/" (so "*" and absolute targets are refused).
bool SplitRequestHead(std::string_view head, RequestLine& line);

// True for a token: one or more letters, digits and "!#$%&'*+-.^_`|~".
// Methods and header names are tokens.
bool IsToken(std::string_view text);

// What a request line's protocol says.
enum class ProtocolVersion
{
    Http1,       // "HTTP/1.x": 1.0, or 1.1 (a later 1.x is read as 1.1)
    Unsupported, // "HTTP/" and a version of another major number (505)
    Malformed    // not "HTTP/<digit>.<digit>" at all (400)
};
ProtocolVersion VersionOf(std::string_view protocol);

// Whether every header line can be read one way only: false for a line
// without ":", a name that is not a token (white space before the colon
// included), a line that starts with a blank (obsolete line folding), for
// "content-length" lines that disagree, and for more than one "host" line.
// Empty lines are passed over.
bool HeaderLinesValid(HeaderLines headers);

// A decimal "content-length" value: digits only. Values too large for 64
// bits saturate, so the caller's size limit refuses them.
bool ParseContentLength(std::string_view text, std::uint64_t& length);

// How a request's body is delimited, from its headers. The values of all
// "transfer-encoding" lines make one list.
struct BodyFraming
{
    enum Kind
    {
        None,        // no body
        Length,      // `length` bytes follow the head
        Chunked,     // "transfer-encoding: chunked"
        Invalid,     // a length that is not digits, or a length together
                     // with a transfer coding: refused (400)
        Unsupported  // a transfer coding other than "chunked" (501)
    };
    Kind kind;
    std::uint64_t length;
};

BodyFraming FramingOf(HeaderLines headers);

// What an "expect" header asks for.
enum class Expectation
{
    None,
    Continue,   // "100-continue"
    Unsupported // anything else (417)
};

Expectation ExpectationOf(HeaderLines headers);

// True for a protocol whose connections stay open unless a request says
// otherwise: HTTP/1.1 and later 1.x.
bool PersistentByDefault(std::string_view protocol);

// True when the request leaves its connection open after the answer:
// HTTP/1.1 (and later 1.x) unless "connection" lists "close"; any other
// protocol only when it lists "keep-alive".
bool RequestKeepsConnection(std::string_view protocol, HeaderLines headers);

// True when the comma separated list `value` holds `token` (compared
// without regard to case; `token` in lower case).
bool ListHasToken(std::string_view value, std::string_view token);
