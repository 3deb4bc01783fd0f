/*
 * Turns a request head into a Request, or into the answer that refuses it. The checks run in a
 * fixed order, and the first failure decides the status: the request line, the method token, the
 * version, the header lines, Host, body framing, Expect, then the path. std::nullopt means the
 * head is accepted and the fields are filled in.
 */
#include "http/request.h"

#include "http/http_text.h"
#include "http/request_host.h"
#include "http/request_paths.h"

std::string_view Request::Header(std::string_view lowerCaseName) const
{
    // A missing header and one sent with an empty value both give "".
    return Headers().Find(lowerCaseName).value_or(std::string_view());
}

bool Request::BodyAnnounced() const
{
    // Once the body has been read, none is pending, whatever the framing says.
    if (bodyRead)
        return false;
    return framing.kind == BodyFraming::Chunked
           || (framing.kind == BodyFraming::Length && framing.length > 0);
}

std::optional<Response> ParseRequestHead(std::string_view head, Request& request)
{
    RequestLine line;
    if (!SplitRequestHead(head, line))
        return RefusalResponse(400, kBadRequest);
    // The request line's parts are moved out; `line` is not used after this.
    request.method = std::move(line.method);
    request.target = std::move(line.target);
    request.protocol = std::move(line.protocol);
    request.headerBlock = std::move(line.headerBlock);
    if (!IsToken(request.method))
        return RefusalResponse(400, kBadRequest);
    switch (VersionOf(request.protocol))
    {
    case ProtocolVersion::Malformed:
        return RefusalResponse(400, kBadRequest);
    case ProtocolVersion::Unsupported:
        return RefusalResponse(505, "HTTP Version Not Supported");
    case ProtocolVersion::Http1:
        break;
    }

    const HeaderLines headers = request.Headers();
    if (!HeaderLinesValid(headers))
        return RefusalResponse(400, kBadRequest);
    // HTTP/1.1 names its host; HTTP/1.0 may, and then must do it right.
    const std::optional<std::string_view> host = headers.Find("host");
    // With a Host header, its value must parse. Without one, only HTTP/1.0 passes.
    if (host ? !HostOfHeader(*host) : request.protocol != "HTTP/1.0")
        return RefusalResponse(400, kBadRequest);
    request.framing = FramingOf(headers);
    switch (request.framing.kind)
    {
    case BodyFraming::Invalid:
        return RefusalResponse(400, kBadRequest);
    case BodyFraming::Unsupported:
        return RefusalResponse(501, "Not Implemented");
    default:
        break;
    }
    switch (ExpectationOf(headers))
    {
    case Expectation::Unsupported:
        return RefusalResponse(417, "Expectation Failed");
    case Expectation::Continue:
        // An HTTP/1.0 client does not know the interim answer.
        request.expectContinue = request.BodyAnnounced() && PersistentByDefault(request.protocol);
        break;
    case Expectation::None:
        break;
    }

    std::string path = request.target;
    // CutQuery splits off the query, so only what remains in `path` is percent-decoded.
    request.query = CutQuery(path);
    if (!PercentDecodePath(path, request.path))
        return StatusResponse(400, kBadRequest);
    return std::nullopt;
}
