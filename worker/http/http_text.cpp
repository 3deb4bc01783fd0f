#include "http/http_text.h"

#include <strings.h>

#include "http/request_parser.h"

const char* const kServerToken = "quorvel-2.0";
const char* const kBadRequest = "Bad Request";
const char* const kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

namespace
{
// Bytes a reason phrase may not carry: control characters other than the
// tab. A request path with a line break in it would otherwise start a header
// line of the client's choosing.
bool ForbiddenInReason(unsigned char byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}
} // namespace

std::string ReasonPhrase(std::string_view message)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string reason;
    reason.reserve(message.size());
    for (const char c : message)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (!ForbiddenInReason(byte))
        {
            reason += c;
            continue;
        }
        reason += '%';
        reason += kHexDigits[byte >> 4];
        reason += kHexDigits[byte & 0x0F];
    }
    return reason;
}

std::string StatusLine(long code, std::string_view message)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(message);
}

std::string StatusHead(long code, std::string_view message)
{
    // The body repeats the status line's text exactly.
    const std::string reason = ReasonPhrase(message);
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + reason;
    text += "\r\nserver: ";
    text += kServerToken;
    text += "\r\ncontent-type: text/plain\r\ncontent-length: ";
    text += std::to_string(reason.size());
    text += "\r\n\r\n";
    return text;
}


std::string AddConnectionLine(std::string head, std::string_view value)
{
    // Before the final "\r\n", which makes the empty line.
    std::string line = "connection: ";
    line.append(value);
    line += "\r\n";
    head.insert(head.size() >= 2 ? head.size() - 2 : 0, line);
    return head;
}

bool HeadSaysClose(std::string_view head)
{
    static const std::string_view kName = "connection:";
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos)
    {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : end - start);
        if (line.size() >= kName.size()
            && strncasecmp(line.data(), kName.data(), kName.size()) == 0
            && ListHasToken(line.substr(kName.size()), "close"))
            return true;
        start = end;
    }
    return false;
}

