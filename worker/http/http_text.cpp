#include "http/http_text.h"

#include "http/hex_digits.h"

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
    return WithBytesEscaped(message, ForbiddenInReason, "%");
}

std::string StatusLine(long code, std::string_view message)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(message);
}
