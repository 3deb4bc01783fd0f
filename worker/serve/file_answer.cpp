/*
 * Turns a file request and the file's version into a response head plus the byte span to send,
 * with no I/O. Preconditions are checked first, then the Range, then the 200 or 206 head is built
 * line by line in a fixed order. Callers send the body themselves, from offset for length, and
 * only when SendsContent holds.
 */
#include "serve/file_answer.h"

#include "http/http_date.h"
#include "http/http_text.h"

namespace
{
// Every answer that carries a file is revalidated before each use: an
// edited file shows on the next load, an unchanged one costs a 304.
const char* const kCacheControl = "no-cache";
const char* const kRangeNotSatisfiable = "Range Not Satisfiable";

void AddLine(Response& response, std::string_view name, std::string_view value)
{
    std::string line(name);
    line.append(": ").append(value);
    response.headerLines.push_back(std::move(line));
}

// Lines that every answer about the file carries after its content lines.
void AddValidators(Response& response, const FileVersion& version)
{
    AddLine(response, "last-modified", FormatHttpDate(version.modifiedSeconds));
    AddLine(response, "etag", EntityTag(version));
    AddLine(response, "cache-control", kCacheControl);
}

Response StatusLineAndServer(int status, std::string_view reason)
{
    Response response;
    response.status = status;
    response.statusLine = StatusLine(status, reason);
    AddLine(response, "server", kServerToken);
    return response;
}
} // namespace

FileAnswer PlanFileAnswer(const FileRequest& request, std::string_view contentType,
                          const FileVersion& version)
{
    FileAnswer answer;
    const PreconditionResult conditions =
        EvaluatePreconditions(request.conditions, request.readOnly, version);
    if (conditions == PreconditionResult::Failed)
    {
        answer.response = StatusResponse(412, "Precondition Failed");
        return answer;
    }
    // A 304 carries the validators but no content-type or content-length.
    if (conditions == PreconditionResult::NotModified)
    {
        answer.response = StatusLineAndServer(304, "Not Modified");
        AddValidators(answer.response, version);
        return answer;
    }

    ByteRange range;
    // The Range is parsed only for GET or HEAD requests that sent one and whose If-Range holds;
    // otherwise range is left as constructed.
    if (request.readOnly && !request.range.empty() &&
        IfRangeHolds(request.conditions.ifRange, version))
        range = ParseByteRange(request.range, version.length);
    const std::string wholeLength = std::to_string(version.length);

    if (range.kind == ByteRange::Unsatisfiable)
    {
        const std::string text = kRangeNotSatisfiable;
        answer.response = StatusLineAndServer(416, kRangeNotSatisfiable);
        AddLine(answer.response, "content-type", "text/plain");
        AddLine(answer.response, "content-length", std::to_string(text.size()));
        AddLine(answer.response, "content-range", "bytes */" + wholeLength);
        answer.response.body = BytesBody(text);
        return answer;
    }

    const bool part = range.kind == ByteRange::Part;
    // For a part, offset is the range's first byte and length comes from range.Length();
    // content-range then states first, last and the whole length, e.g. "bytes 100-199/1000".
    answer.offset = part ? range.first : 0;
    answer.length = part ? range.Length() : version.length;
    answer.response = part ? StatusLineAndServer(206, "Partial Content")
                           : StatusLineAndServer(200, "OK");
    AddLine(answer.response, "content-type", contentType);
    AddLine(answer.response, "content-length", std::to_string(answer.length));
    AddLine(answer.response, "accept-ranges", "bytes");
    AddValidators(answer.response, version);
    if (part)
        AddLine(answer.response, "content-range", "bytes " + std::to_string(range.first) + "-" +
                                                      std::to_string(range.last) + "/" + wholeLength);
    return answer;
}
