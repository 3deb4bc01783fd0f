#include "serve/file_answer.h"

#include "http/http_date.h"
#include "http/http_text.h"

namespace
{
// Every answer that carries a file is revalidated before each use: an
// edited file shows on the next load, an unchanged one costs a 304.
const char* const kCacheControl = "no-cache";
const char* const kRangeNotSatisfiable = "Range Not Satisfiable";

void AddLine(std::string& head, std::string_view name, std::string_view value)
{
    head.append(name).append(": ").append(value).append("\r\n");
}

// Lines that every answer about the file carries after its content lines.
void AddValidators(std::string& head, const FileVersion& version)
{
    AddLine(head, "last-modified", FormatHttpDate(version.modifiedSeconds));
    AddLine(head, "etag", EntityTag(version));
    AddLine(head, "cache-control", kCacheControl);
}

std::string StatusLineAndServer(std::string_view statusLine)
{
    std::string head(statusLine);
    head += "\r\n";
    AddLine(head, "server", kServerToken);
    return head;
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
        answer.status = 412;
        return answer;
    }
    if (conditions == PreconditionResult::NotModified)
    {
        answer.status = 304;
        answer.head = StatusLineAndServer("HTTP/1.1 304 Not Modified");
        AddValidators(answer.head, version);
        answer.head += "\r\n";
        return answer;
    }

    ByteRange range;
    if (request.readOnly && !request.range.empty() &&
        IfRangeHolds(request.conditions.ifRange, version))
        range = ParseByteRange(request.range, version.length);
    const std::string wholeLength = std::to_string(version.length);

    if (range.kind == ByteRange::Unsatisfiable)
    {
        answer.status = 416;
        answer.text = kRangeNotSatisfiable;
        answer.head = StatusLineAndServer(std::string("HTTP/1.1 416 ") + kRangeNotSatisfiable);
        AddLine(answer.head, "content-type", "text/plain");
        AddLine(answer.head, "content-length", std::to_string(answer.text.size()));
        AddLine(answer.head, "content-range", "bytes */" + wholeLength);
        answer.head += "\r\n";
        return answer;
    }

    const bool part = range.kind == ByteRange::Part;
    answer.status = part ? 206 : 200;
    answer.offset = part ? range.first : 0;
    answer.length = part ? range.Length() : version.length;
    answer.head = StatusLineAndServer(part ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK");
    AddLine(answer.head, "content-type", contentType);
    AddLine(answer.head, "content-length", std::to_string(answer.length));
    AddLine(answer.head, "accept-ranges", "bytes");
    AddValidators(answer.head, version);
    if (part)
        AddLine(answer.head, "content-range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" + wholeLength);
    answer.head += "\r\n";
    return answer;
}
