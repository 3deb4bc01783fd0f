/*
 * Builds the raw HTTP/1.1 text the worker sends: a status line, a whole plain-text status answer
 * whose body is its own message, or the head of a 200 answer whose body the caller sends after it.
 */
#include "http_text.h"

const char* const kServerToken = "quorvel-2.0";
const char* const kBadRequest = "Bad Request";

std::string StatusLine(long code, std::string_view message)
{
    std::string line = "HTTP/1.1 " + std::to_string(code) + " ";
    line.append(message);
    return line;
}

std::string StatusResponse(long code, std::string_view message)
{
    std::string text = StatusLine(code, message);
    text += "\r\nserver: ";
    text += kServerToken;
    text += "\r\ncontent-type: text/plain\r\ncontent-length: ";
    // The length counts the message's bytes, so multi-byte UTF-8 text is still framed correctly.
    text += std::to_string(message.size());
    text += "\r\n\r\n";
    text.append(message);
    return text;
}

std::string FileResponseHead(std::string_view contentType, std::uint64_t length)
{
    std::string head = "HTTP/1.1 200 OK\r\nserver: ";
    head += kServerToken;
    head += "\r\ncontent-type: ";
    head.append(contentType);
    head += "\r\ncontent-length: ";
    head += std::to_string(length);
    head += "\r\n\r\n";
    return head;
}
