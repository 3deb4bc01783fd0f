#include "serve/script_answer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "http/http_text.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "log/log_entries.h"
#include "serve/route.h"
#include "serve/script_stream.h"
#include "serve/settings.h"
#include "text/ascii_text.h"
#include "text/header_lines.h"

const char* const kScriptServerToken = "quorvel-2.0/PHP";

namespace
{
// The blank line that ends a script's headers, in the order they are tried.
const std::string_view kHeaderSeparators[] = {"\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r"};
// What the gateway writes first when a script has no header lines at all.
const std::string_view kLineEnd = "\r\n";
const std::string_view kStatusName = "status";
const std::string_view kDefaultStatusLine = "HTTP/1.1 200 OK";
const std::size_t kStatusCodeDigits = 3;
const char* const kScriptFailed = "Something bad happened";
const char* const kNoHeaders = "Server Error - No headers returned";
const char* const kServerError = "Server Error";
const char* const kEndedAbnormally = "Server Error - Script ended abnormally";
const char* const kNoProcesses = "no PHP processes were started";
const std::string_view kContentLengthName = "content-length";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The header text's lines, whatever line ends the script used; empty lines
// are dropped, as one would end the head early.
std::vector<std::string_view> HeaderLines(std::string_view headerText)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < headerText.size())
    {
        const std::size_t end =
            std::min(headerText.find_first_of("\r\n", start), headerText.size());
        if (end > start)
            lines.push_back(headerText.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "Status: 302 Moved Temporarily" gives "HTTP/1.1 302 Moved Temporarily";
// false for any other line, and for a status without a three-digit code.
bool StatusLineFromHeader(std::string_view line, std::string& statusLine)
{
    const std::optional<std::string_view> found = HeaderLineValue(line, kStatusName);
    if (!found)
        return false;
    const std::string_view value = *found;
    if (value.size() < kStatusCodeDigits || value[0] == '0')
        return false;
    for (std::size_t i = 0; i < kStatusCodeDigits; ++i)
        if (!std::isdigit(static_cast<unsigned char>(value[i])))
            return false;
    const std::string_view rest = value.substr(kStatusCodeDigits);
    if (!rest.empty() && !IsBlank(rest[0]))
        return false;
    const long code = std::stol(std::string(value.substr(0, kStatusCodeDigits)));
    statusLine = StatusLine(code, TrimBlanks(rest));
    return true;
}
// The code of a status line "HTTP/x.y NNN ..."; 0 when it has none.
int StatusCodeOf(std::string_view statusLine)
{
    const std::size_t blank = statusLine.find(' ');
    if (blank == std::string_view::npos || statusLine.size() < blank + 1 + kStatusCodeDigits)
        return 0;
    int code = 0;
    for (std::size_t i = blank + 1; i < blank + 1 + kStatusCodeDigits; ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i])))
            return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    return code;
}
} // namespace

bool SplitScriptOutput(std::string_view output, std::string_view& headerText,
                       std::string_view& body)
{
    if (StartsWith(output, kLineEnd))
    {
        headerText = std::string_view();
        body = output.substr(kLineEnd.size());
        return true;
    }
    const std::string_view searched = TextUpToNul(output);
    for (const std::string_view separator : kHeaderSeparators)
    {
        const std::size_t at = searched.find(separator);
        if (at == std::string_view::npos)
            continue;
        headerText = output.substr(0, at);
        body = output.substr(at + separator.size());
        return true;
    }
    return false;
}

namespace
{
// The status line and the script's header lines but its own Content-Length,
// whose value goes to `ownLength` when it is digits; then the server's line.
Response ScriptHeadLines(std::string_view headerText, std::optional<std::uint64_t>& ownLength)
{
    std::vector<std::string_view> lines = HeaderLines(headerText);
    Response response;
    if (!lines.empty() && StartsWith(lines.front(), "HTTP/"))
    {
        response.statusLine.assign(lines.front());
        lines.erase(lines.begin());
    }
    else
    {
        response.statusLine.assign(kDefaultStatusLine);
        for (auto line = lines.begin(); line != lines.end(); ++line)
        {
            if (StatusLineFromHeader(*line, response.statusLine))
            {
                lines.erase(line);
                break;
            }
        }
    }
    response.status = StatusCodeOf(response.statusLine);
    response.headerLines.reserve(lines.size() + 4);
    // The length line is ours alone: two lines make clients refuse the
    // answer or cut it.
    for (const std::string_view line : lines)
    {
        const std::optional<std::string_view> lengthValue =
            HeaderLineValue(line, kContentLengthName);
        if (!lengthValue)
        {
            response.headerLines.emplace_back(line);
            continue;
        }
        std::uint64_t length = 0;
        if (!ownLength && ParseContentLength(*lengthValue, length))
            ownLength = length;
    }
    response.headerLines.push_back(std::string("server: ") + kScriptServerToken);
    return response;
}

void AddLengthLine(Response& response, std::uint64_t length)
{
    if (!StatusForbidsBody(response.status))
        response.headerLines.push_back("content-length: " + std::to_string(length));
}
} // namespace

Response ScriptHeadResponse(std::string_view headerText, std::uint64_t bodyLength)
{
    // A script's own length may not match the body it printed: the body's
    // own is sent.
    std::optional<std::uint64_t> ownLength;
    Response response = ScriptHeadLines(headerText, ownLength);
    AddLengthLine(response, bodyLength);
    return response;
}

Response ScriptStreamHeadResponse(std::string_view headerText)
{
    std::optional<std::uint64_t> ownLength;
    Response response = ScriptHeadLines(headerText, ownLength);
    if (ownLength && !StatusForbidsBody(response.status))
    {
        AddLengthLine(response, *ownLength);
        response.body.announcedLength = ownLength;
    }
    return response;
}

namespace
{
Response OutputResponse(ScriptRun run, std::string output)
{
    switch (run)
    {
    case ScriptRun::Failed:
        return StatusResponse(511, kScriptFailed);
    case ScriptRun::OutOfMemory:
        return StatusResponse(500, kServerError);
    case ScriptRun::Ran:
        break;
    }
    std::string_view headerText;
    std::string_view body;
    if (!SplitScriptOutput(output, headerText, body))
        return StatusResponse(500, kNoHeaders);
    Response response = ScriptHeadResponse(headerText, body.size());
    response.carriesContent = true;
    if (StatusForbidsBody(response.status))
        return response;
    // The body stays where the output holds it.
    const std::size_t bodyStart = output.size() - body.size();
    auto owner = std::make_shared<const std::string>(std::move(output));
    response.body = SharedBytesBody(owner, std::string_view(*owner).substr(bodyStart));
    return response;
}

Response WithMessages(Response response, ScriptMessages messages)
{
    if (!messages.Empty())
        response.scriptMessages = std::make_shared<const ScriptMessages>(std::move(messages));
    return response;
}

// Adds a piece of output to what came before, without a copy for the first.
void Append(std::string& output, std::string& piece)
{
    if (output.empty())
        output.swap(piece);
    else
        output += piece;
}

// The answer when the script could not run, with why for the log.
Response ServerError(std::string why)
{
    ScriptMessages messages;
    messages.failure = std::move(why);
    return WithMessages(StatusResponse(500, kServerError), std::move(messages));
}

// The answer of a script whose process ended under it, before its head went
// out.
Response EndedAbnormally(ScriptOutput& output)
{
    return WithMessages(StatusResponse(500, kEndedAbnormally), output.TakeMessages());
}

// The streamed answer to a script that handed output on: `output` holds its
// head whole and the start of its body, `rest` the run that makes the rest.
Response StreamedResponse(std::string_view headerText, std::string bodyStart,
                          std::unique_ptr<ScriptOutput> rest)
{
    Response response = ScriptStreamHeadResponse(headerText);
    response.carriesContent = true;
    auto messages = std::make_shared<ScriptMessages>();
    response.scriptMessages = messages;
    response.body.source =
        std::make_shared<ScriptBodySource>(std::move(rest), std::move(bodyStart), messages);
    return response;
}
} // namespace

Response ScriptOutputResponse(ScriptRun run, std::string output, ScriptMessages messages)
{
    return WithMessages(OutputResponse(run, std::move(output)), std::move(messages));
}

std::optional<Response> ScriptResponse(const RoutePlan& plan, const Request& request,
                                       const ServingSettings& settings,
                                       const std::shared_ptr<ScriptPool>& scripts,
                                       const ConnectionNames& names,
                                       const std::function<bool()>& clientGone)
{
    if (!scripts)
        return ServerError(kNoProcesses);
    const ScriptCall call{request, settings.docRoot,  plan.filePath, plan.name, plan.pathInfo,
                          names,   TakesBody(request)};
    ScriptStart start = RunScript(scripts, call, clientGone);
    switch (start.kind)
    {
    case ScriptStart::ClientGone:
        return std::nullopt;
    case ScriptStart::NoProcess:
        return ServerError(std::move(start.why));
    case ScriptStart::Running:
        break;
    }
    ScriptOutput& run = *start.output;
    std::string output;
    std::string piece;
    // The first pieces hold the head; the engine sends it before any of the
    // body, but a piece may end inside it.
    for (;;)
    {
        switch (run.Next(piece))
        {
        case ScriptOutput::Arrival::Died:
            return EndedAbnormally(run);
        case ScriptOutput::Arrival::End:
            // Nothing has gone out yet: the answer is the one of a script
            // that handed nothing on.
            Append(output, piece);
            return ScriptOutputResponse(run.Result(), std::move(output), run.TakeMessages());
        case ScriptOutput::Arrival::Output:
            break;
        }
        Append(output, piece);
        std::string_view headerText;
        std::string_view body;
        if (SplitScriptOutput(output, headerText, body))
        {
            const std::size_t bodyStart = output.size() - body.size();
            return StreamedResponse(headerText, output.substr(bodyStart), std::move(start.output));
        }
    }
}
