/*
 * Builds answers and settles their framing before the head is written. A body is bytes kept alive
 * by a shared owner, a file range, or a source. SettleConnection runs on a finished answer: it
 * first frames a streamed body of unknown length, then decides on the close and writes that choice
 * into the header lines. WriteHead then turns those lines into bytes.
 */
#include "http/response.h"

#include "http/http_text.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "text/header_lines.h"

ResponseBody BytesBody(std::string bytes)
{
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    // The view is taken of the string the pointer holds, so it stays valid for as long as the body
    // keeps `owner`.
    return SharedBytesBody(owner, *owner);
}

ResponseBody SharedBytesBody(std::shared_ptr<const std::string> owner, std::string_view bytes)
{
    ResponseBody body;
    body.bytes = bytes;
    body.owner = std::move(owner);
    return body;
}

Response StatusResponse(long code, std::string_view message)
{
    // The body repeats the status line's text exactly.
    std::string reason = ReasonPhrase(message);
    return StatusResponse(code, message, std::move(reason));
}

Response StatusResponse(long code, std::string_view message, std::string text)
{
    Response response;
    response.status = static_cast<int>(code);
    response.statusLine = "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(message);
    response.headerLines = {std::string("server: ") + kServerToken, "content-type: text/plain",
                            "content-length: " + std::to_string(text.size())};
    response.body = BytesBody(std::move(text));
    return response;
}

Response RefusalResponse(long code, std::string_view message)
{
    Response refusal = StatusResponse(code, message);
    refusal.close = true;
    return refusal;
}

bool StatusForbidsBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string WriteHead(const Response& response)
{
    // Four bytes cover the status line's "\r\n" and the final empty line, and two cover each
    // header line's end, so the head never regrows.
    std::size_t size = response.statusLine.size() + 4;
    for (const std::string& line : response.headerLines)
        size += line.size() + 2;
    std::string head;
    head.reserve(size);
    head.append(response.statusLine).append("\r\n");
    for (const std::string& line : response.headerLines)
        head.append(line).append("\r\n");
    head += "\r\n";
    return head;
}

namespace
{
// True when a header line is "connection" and lists "close".
bool SaysClose(const std::vector<std::string>& headerLines)
{
    for (const std::string& line : headerLines)
    {
        const std::optional<std::string_view> value = HeaderLineValue(line, "connection");
        if (value && ListHasToken(*value, "close"))
            return true;
    }
    return false;
}
} // namespace

namespace
{
// A streamed body whose length nobody announced ends where the protocol
// lets it: after a last chunk of none for HTTP/1.1, at the close for
// HTTP/1.0, which knows no chunks.
void FrameStreamedBody(Response& response, const Request& request)
{
    const ResponseBody& body = response.body;
    // A body with an announced length, or one its status forbids, needs no extra framing.
    if (!body.Streamed() || body.announcedLength || StatusForbidsBody(response.status))
        return;
    if (PersistentByDefault(request.protocol))
    {
        response.chunked = true;
        response.headerLines.push_back("transfer-encoding: chunked");
    }
    else if (!response.headOnly)
    {
        // An HTTP/1.0 answer to HEAD sends no body, so it needs no close to mark the body's end.
        response.close = true;
    }
}
} // namespace

void SettleConnection(Response& response, const Request& request, bool connectionEnding)
{
    FrameStreamedBody(response, request);
    if (SaysClose(response.headerLines))
    {
        // The line is already there, so nothing is added.
        response.close = true;
        return;
    }
    if (connectionEnding || !RequestKeepsConnection(request.protocol, request.Headers()))
        response.close = true;
    // A close set by FrameStreamedBody or by a refusal is written out here too. An open HTTP/1.0
    // connection must be told "keep-alive", or the client takes it as closing.
    if (response.close)
        response.headerLines.push_back("connection: close");
    else if (!PersistentByDefault(request.protocol))
        response.headerLines.push_back("connection: keep-alive");
}
