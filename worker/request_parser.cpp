/*
 * Parses an HTTP request head from raw bytes in stages. ScanRequestHead finds where the head ends,
 * SplitRequestHead cuts the request line into tokens and isolates the header block,
 * ParseHeaderLines fills a map from that block, and ParseContentLength reads one header value as a
 * number. The functions share no state; each works on views of the caller's bytes and copies only
 * what it stores.
 */
#include "request_parser.h"

#include <algorithm>
#include <limits>

namespace
{
const std::string_view kHeadEnd = "\r\n\r\n";
const char* const kWhiteSpace = " \t\n\v\f\r";

std::string_view TrimRight(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view TrimLeft(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Only A to Z change, as tolower does in the C locale.
std::string LowerCaseAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

HeadScan ScanRequestHead(std::string_view received)
{
    const std::size_t end = received.find(kHeadEnd);
    const std::size_t nul = received.find('\0');
    // A NUL anywhere before the blank line makes the head malformed even when the blank line has
    // arrived; a NUL after it belongs to the body and is not looked at.
    if (nul != std::string_view::npos && (end == std::string_view::npos || nul < end))
        return {HeadScan::Malformed, 0};
    if (end == std::string_view::npos)
        return {HeadScan::Incomplete, 0};
    return {HeadScan::Complete, end + kHeadEnd.size()};
}

bool SplitRequestHead(std::string_view head, RequestLine& line)
{
    const std::size_t methodEnd = head.find(' ');
    if (methodEnd == std::string_view::npos || methodEnd + 1 >= head.size()
        || head[methodEnd + 1] != '/')
        return false;
    const std::size_t targetStart = methodEnd + 1;
    const std::size_t targetEnd = head.find(' ', targetStart);
    if (targetEnd == std::string_view::npos)
        return false;
    const std::size_t protocolEnd = head.find('\r', targetEnd + 1);
    if (protocolEnd == std::string_view::npos)
        return false;

    // The header lines run from after the request line's "\r\n" to the
    // "\r\n" that precedes the blank line.
    const std::size_t headersStart = protocolEnd + 2;
    // The head ends in "\r\n\r\n", so dropping two bytes keeps each header line's own "\r\n". For
    // "GET / HTTP/1.1\r\n\r\n", protocolEnd is 14, headersStart 16 and headersEnd 16, so the block
    // is empty.
    const std::size_t headersEnd = head.size() - 2;

    line.method = std::string(head.substr(0, methodEnd));
    line.target = std::string(head.substr(targetStart, targetEnd - targetStart));
    line.protocol = std::string(head.substr(targetEnd + 1, protocolEnd - targetEnd - 1));
    line.headerBlock = headersStart < headersEnd
        ? std::string(head.substr(headersStart, headersEnd - headersStart))
        : std::string();
    return true;
}

bool ParseHeaderLines(std::string_view block, HeaderMap& headers)
{
    std::size_t pos = 0;
    while (pos < block.size())
    {
        // A line ends at either "\r" or "\n"; the "\n" after a "\r" then yields an empty line,
        // which the check below skips.
        const std::size_t lineEnd = std::min(block.find_first_of("\r\n", pos), block.size());
        const std::string_view lineText = block.substr(pos, lineEnd - pos);
        pos = lineEnd + 1;
        if (lineText.empty())
            continue;

        const std::size_t colon = lineText.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string name = LowerCaseAscii(TrimRight(lineText.substr(0, colon)));
        // Names are trimmed only on the right and values on both sides, so "Content-Length :  12 "
        // stores "content-length" as "12".
        headers[name] = std::string(TrimRight(TrimLeft(lineText.substr(colon + 1))));
    }
    return true;
}

bool ParseContentLength(std::string_view text, std::uint64_t& length)
{
    text = TrimLeft(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Once the next step would pass the maximum, the value sticks there: with value equal to
        // kMax, value > (kMax - digit) / 10 holds for every further digit.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    length = value;
    return true;
}
