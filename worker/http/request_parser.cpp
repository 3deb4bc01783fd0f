/*
 * Turns received bytes into the parts of a request head. ScanRequestHead finds where the head
 * ends, and SplitRequestHead brings line ends to "\r\n" and splits off the request line and the
 * header block. The header checks then read that block where it lies: each walks it with
 * ForEachLine and matches names with RequestValueOf, so no table of headers is ever built. Lookups
 * keep the last line of a name, and no function keeps state between calls.
 */
#include "http/request_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/ascii_text.h"
#include "text/header_lines.h"

namespace
{
const std::string_view kContentLength = "content-length";
const std::string_view kTransferEncoding = "transfer-encoding";
const std::string_view kHost = "host";

// A token character: letters, digits and "!#$%&'*+-.^_`|~".
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Calls `visit(line)` for each line of `block` that is not empty, until it
// returns false. Every request's lookups pass here, so a line's end is found
// with one memchr.
template <class Visit>
void ForEachLine(std::string_view block, Visit visit)
{
    const char* at = block.data();
    const char* const end = at + block.size();
    while (at < end)
    {
        // memchr is bounded by the bytes left, so a block without a final newline yields its tail
        // as the last line.
        const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* const lineEnd = newline != nullptr ? newline : end;
        std::string_view line(at, lineEnd - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = newline != nullptr ? newline + 1 : end;
        // Empty lines never reach `visit`, so a blank line inside a block is passed over.
        if (!line.empty() && !visit(line))
            return;
    }
}

// The value of `line` when it is a header line of `lowerCaseName`. Most
// lines are passed over at the byte after the name's length: a line of that
// name has its colon or a blank there.
std::optional<std::string_view> RequestValueOf(std::string_view line,
                                               std::string_view lowerCaseName)
{
    const std::size_t length = lowerCaseName.size();
    // For "host" the length is 4: "host: x" has ':' at index 4 and goes on, while "hostname: y"
    // has 'n' there and is passed over.
    if (line.size() <= length || (line[length] != ':' && !IsBlank(line[length])))
        return std::nullopt;
    return HeaderLineValue(line, lowerCaseName);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

ProtocolVersion VersionOf(std::string_view protocol)
{
    // "HTTP/" DIGIT "." DIGIT, in this letter case only.
    if (protocol.size() != 8 || protocol.substr(0, 5) != "HTTP/" || !IsDigit(protocol[5]) ||
        protocol[6] != '.' || !IsDigit(protocol[7]))
        return ProtocolVersion::Malformed;
    return protocol[5] == '1' ? ProtocolVersion::Http1 : ProtocolVersion::Unsupported;
}

HeadScan ScanRequestHead(std::string_view received)
{
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        const char c = received[i];
        if (c == '\0')
            return {HeadScan::Malformed, 0};
        if (c == '\r')
        {
            // A CR as the last byte received waits for its LF instead of counting as malformed.
            if (i + 1 == received.size())
                break;
            if (received[i + 1] != '\n')
                return {HeadScan::Malformed, 0};
            continue;
        }
        if (c != '\n')
            continue;
        const std::size_t lineLength = i - lineStart;
        // The only line of one byte that can get here is a CR followed by this LF, so it is an
        // empty "\r\n" line.
        const bool empty = lineLength == 0 || (lineLength == 1 && received[lineStart] == '\r');
        // An empty line at lineStart 0 ends nothing; leading empty lines are measured by
        // LeadingEmptyLines. For "GET / HTTP/1.1\r\n\r\n" the empty line starts at 16, and the
        // result is Complete with length 18.
        if (empty && lineStart > 0)
            return {HeadScan::Complete, i + 1};
        lineStart = i + 1;
    }
    return {HeadScan::Incomplete, 0};
}

std::size_t LeadingEmptyLines(std::string_view received)
{
    std::size_t at = 0;
    for (;;)
    {
        // A lone CR at the end is not taken, so "\r\n\r" gives 2.
        if (received.substr(at, 1) == "\n")
            at += 1;
        else if (received.substr(at, 2) == "\r\n")
            at += 2;
        else
            return at;
    }
}

bool SplitRequestHead(std::string_view rawHead, RequestLine& line)
{
    // One line end from here on: a bare "\n" becomes "\r\n".
    std::string head;
    head.reserve(rawHead.size() + 8);
    for (std::size_t i = 0; i < rawHead.size(); ++i)
    {
        // Each LF without a CR before it gets one inserted, so "GET / HTTP/1.0\n\n" ends in
        // "\r\n\r\n".
        if (rawHead[i] == '\n' && (i == 0 || rawHead[i - 1] != '\r'))
            head += '\r';
        head += rawHead[i];
    }
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
        return false;

    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
    const std::size_t methodEnd = requestLine.find(' ');
    // The target must follow a single blank and start with "/"; a second blank puts a blank where
    // "/" must be.
    if (methodEnd == std::string_view::npos || methodEnd + 1 >= requestLine.size()
        || requestLine[methodEnd + 1] != '/')
        return false;
    const std::size_t targetStart = methodEnd + 1;
    const std::size_t targetEnd = requestLine.find(' ', targetStart);
    if (targetEnd == std::string_view::npos)
        return false;

    // The header lines run from after the request line's "\r\n" to the
    // "\r\n" that precedes the empty line.
    const std::size_t headersStart = lineEnd + 2;
    // Only the final "\r\n" is dropped, so the last header line keeps its own. With no header
    // lines the two bounds meet: for "GET / HTTP/1.1\r\n\r\n", lineEnd is 14 and both are 16,
    // which gives an empty block.
    const std::size_t headersEnd = head.size() - 2;

    line.method = std::string(requestLine.substr(0, methodEnd));
    line.target = std::string(requestLine.substr(targetStart, targetEnd - targetStart));
    line.protocol = std::string(requestLine.substr(targetEnd + 1));
    line.headerBlock = headersStart < headersEnd
        ? head.substr(headersStart, headersEnd - headersStart)
        : std::string();
    return true;
}

std::optional<std::string_view> HeaderLines::Find(std::string_view lowerCaseName) const
{
    std::optional<std::string_view> found;
    ForEachLine(m_block, [&](std::string_view line) {
        // Each match replaces the one before, so the last line of the name wins.
        if (const std::optional<std::string_view> value = RequestValueOf(line, lowerCaseName))
            found = value;
        return true;
    });
    return found;
}

bool HeaderLinesValid(HeaderLines headers)
{
    std::optional<std::string_view> length;
    bool hostSeen = false;
    bool valid = true;
    ForEachLine(headers.Block(), [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        // A blank before the colon, or at the line's start, makes the name fail IsToken. Returning
        // false both records the refusal and stops the walk.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return valid = false;
        // Which of two hosts the request is for is anybody's guess.
        if (RequestValueOf(line, kHost))
        {
            // A second host line is refused even when its value equals the first.
            if (hostSeen)
                return valid = false;
            hostSeen = true;
            return true;
        }
        const std::optional<std::string_view> value = RequestValueOf(line, kContentLength);
        if (!value)
            return true;
        // A second length that differs leaves the body's end in doubt.
        if (length && *length != *value)
            return valid = false;
        length = value;
        return true;
    });
    return valid;
}

bool ParseContentLength(std::string_view text, std::uint64_t& length)
{
    if (text.empty())
        return false;

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Before each step, value is checked against (kMax - digit) / 10, and past that the result
        // sticks at kMax. Since kMax exceeds that bound for every later digit, a 25-digit value
        // ends as kMax rather than wrapping.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    length = value;
    return true;
}

BodyFraming FramingOf(HeaderLines headers)
{
    std::optional<std::string_view> length;
    // The codings of all lines make one list; empty members add nothing.
    bool coded = false;
    std::size_t codings = 0;
    bool chunked = false;
    ForEachLine(headers.Block(), [&](std::string_view line) {
        if (const std::optional<std::string_view> value = RequestValueOf(line, kContentLength))
        {
            // The last length line is kept; HeaderLinesValid refuses lines that differ.
            length = value;
        }
        else if (const std::optional<std::string_view> coding =
                     RequestValueOf(line, kTransferEncoding))
        {
            coded = true;
            if (!coding->empty())
            {
                ++codings;
                // Each non-empty line counts as one coding and its whole value is compared, so
                // `chunked` describes the last such line.
                chunked = EqualsIgnoringCase(*coding, "chunked");
            }
        }
        return true;
    });
    if (coded)
    {
        // Two framings at once: which one the sender meant is unknowable.
        if (length)
            return {BodyFraming::Invalid, 0};
        // Two "chunked" lines make two codings and give Unsupported.
        if (codings == 1 && chunked)
            return {BodyFraming::Chunked, 0};
        return {BodyFraming::Unsupported, 0};
    }
    if (!length)
        return {BodyFraming::None, 0};
    std::uint64_t value = 0;
    if (!ParseContentLength(*length, value))
        return {BodyFraming::Invalid, 0};
    return {BodyFraming::Length, value};
}

Expectation ExpectationOf(HeaderLines headers)
{
    const std::optional<std::string_view> expect = headers.Find("expect");
    if (!expect)
        return Expectation::None;
    return EqualsIgnoringCase(*expect, "100-continue") ? Expectation::Continue
                                                       : Expectation::Unsupported;
}

bool ListHasToken(std::string_view value, std::string_view token)
{
    std::size_t start = 0;
    // While start <= size, the piece after a trailing comma is visited too. For "keep-alive,
    // Close" the pieces are "keep-alive" and " Close", and the second matches "close" once
    // trimmed.
    while (start <= value.size())
    {
        const std::size_t end = std::min(value.find(',', start), value.size());
        if (EqualsIgnoringCase(TrimBlanks(value.substr(start, end - start)), token))
            return true;
        start = end + 1;
    }
    return false;
}

bool PersistentByDefault(std::string_view protocol)
{
    // "HTTP/1.1" and "HTTP/1.9" give true; "HTTP/1.0" and "HTTP/2.0" give false.
    return protocol.substr(0, 7) == "HTTP/1." && protocol != "HTTP/1.0";
}

bool RequestKeepsConnection(std::string_view protocol, HeaderLines headers)
{
    const std::optional<std::string_view> connection = headers.Find("connection");
    if (PersistentByDefault(protocol))
        return !(connection && ListHasToken(*connection, "close"));
    // Under HTTP/1.0, a value listing both "keep-alive" and "close" closes.
    return connection && ListHasToken(*connection, "keep-alive")
        && !ListHasToken(*connection, "close");
}
