// libFuzzer target: the request bytes through every pure step a worker
// takes before it touches a file, with the promises of each step checked,
// then the same bytes read as a connection carrying requests one after
// another. A broken promise aborts, so the fuzzer keeps the input that broke
// it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/chunked_body.h"
#include "http/request_parser.h"
#include "http/request_paths.h"
#include "text/ascii_text.h"

namespace
{
void Require(bool holds, const char* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

void CheckContentLength(std::string_view text)
{
    std::uint64_t length = 0;
    if (!ParseContentLength(text, length))
        return;
    Require(!text.empty(), "a length has digits");
    for (const char c : text)
        Require(c >= '0' && c <= '9', "a length is digits only");
    const std::string digits(text);
    if (digits.size() < 19)
        Require(length == std::strtoull(digits.c_str(), nullptr, 10), "a length has its value");
}

// Names a worker looks up, in lower case.
const std::string_view kLookedUpNames[] = {
    "content-length", "transfer-encoding", "connection", "expect", "host",
    "range",          "if-none-match"};

void CheckHeaders(std::string_view block)
{
    const HeaderLines headers(block);
    const bool valid = HeaderLinesValid(headers);
    for (const std::string_view name : kLookedUpNames)
    {
        const std::optional<std::string_view> value = headers.Find(name);
        if (!value)
            continue;
        Require(value->empty() || (value->data() >= block.data() &&
                                   value->data() + value->size() <= block.data() + block.size()),
                "header values lie in the block");
        Require(value->find('\n') == std::string_view::npos, "header values hold no line end");
        // Only blanks surround a value: any other byte is part of it.
        Require(value->empty() || (!IsBlank(value->front()) && !IsBlank(value->back())),
                "header values are trimmed of blanks");
    }
    const std::optional<std::string_view> length = headers.Find("content-length");
    if (valid && length)
        CheckContentLength(*length);
}

// The path rules, as routing applies them to a request path.
void CheckPath(const std::string& target)
{
    std::string uri = target;
    const std::string query = CutQuery(uri);
    Require(uri.find('?') == std::string::npos, "the path keeps no '?'");
    Require(target == (uri.size() == target.size() ? uri : uri + "?" + query),
            "path and query make the target");

    std::string decoded;
    if (!PercentDecodePath(uri, decoded))
        return;
    Require(decoded.find('\0') == std::string::npos || uri.find('\0') != std::string::npos,
            "decoding makes no NUL");
    Require(decoded.size() <= uri.size(), "decoding never lengthens");

    std::string script = decoded;
    // Every path names a file here: the cut comes at its first chance.
    const std::string pathInfo =
        CutPathInfo(script, ".php", [](const std::string&) { return true; });
    Require(script + pathInfo == decoded, "script and path info make the path");
    Require(pathInfo.empty() || (pathInfo.front() == '/' && EndsWithPhpExt(script, ".php")),
            "path info follows the extension and starts with '/'");

    const std::string extension = FileNameExtension(script);
    Require(extension.find('/') == std::string::npos, "an extension is in the last name");
    Require(EndsWith(script, extension), "an extension ends the path");

    if (!InsideDocRoot(script))
        return;
    // What the path names, resolved without the file system: a path said to
    // stay inside must not leave the folder it is joined to.
    std::string slashes = script;
    for (char& c : slashes)
        if (c == '\\')
            c = '/';
    const std::filesystem::path resolved =
        std::filesystem::path("/root/" + slashes).lexically_normal();
    auto part = resolved.begin();
    Require(part != resolved.end() && *part == "/" && ++part != resolved.end() && *part == "root",
            "a path inside stays inside");
}
// One request head: its promises, and its headers parsed. False when the
// worker would refuse it.
bool CheckHead(std::string_view head, RequestLine& line)
{
    const auto endsWith = [&](std::string_view end) {
        return head.size() >= end.size() && head.substr(head.size() - end.size()) == end;
    };
    Require(endsWith("\n\n") || endsWith("\n\r\n"), "the head ends with an empty line");
    Require(head.find('\0') == std::string_view::npos, "the head holds no NUL");
    for (std::size_t i = 0; i < head.size(); ++i)
        Require(head[i] != '\r' || (i + 1 < head.size() && head[i + 1] == '\n'),
                "every CR in a head ends a line");

    if (!SplitRequestHead(head, line))
        return false;
    Require(line.method.find(' ') == std::string::npos, "the method holds no blank");
    Require(head.substr(0, line.method.size() + 1) == line.method + " ",
            "the method starts the head");
    Require(!line.target.empty() && line.target.front() == '/', "the target starts with '/'");
    Require(line.target.find(' ') == std::string::npos, "the target holds no blank");
    Require(line.protocol.find_first_of("\r\n") == std::string::npos,
            "the protocol holds no line end");
    Require(line.headerBlock.find("\r\n\r\n") == std::string::npos,
            "the header lines hold no empty line");
    CheckHeaders(line.headerBlock);
    CheckPath(line.target);
    return HeaderLinesValid(HeaderLines(line.headerBlock));
}

// A chunked body decoded whole and decoded in two pieces split at `cut`:
// the same bytes, the same end.
ChunkedBody::State CheckChunked(std::string_view input, std::size_t cut, std::size_t& used)
{
    constexpr std::uint64_t kLimit = 4096;
    ChunkedBody whole(kLimit);
    std::string wholeBody;
    const ChunkedBody::State state = whole.Feed(input, wholeBody, used);
    Require(used <= input.size(), "a body takes only bytes it was given");
    Require(wholeBody.size() <= used, "decoding never lengthens");
    Require(wholeBody.size() <= kLimit, "a decoded body stays within its limit");
    Require(state != ChunkedBody::NeedMore || used == input.size(),
            "a body that needs more took all");

    cut = std::min(cut, input.size());
    ChunkedBody pieces(kLimit);
    std::string pieceBody;
    std::size_t firstUsed = 0;
    ChunkedBody::State pieceState = pieces.Feed(input.substr(0, cut), pieceBody, firstUsed);
    std::size_t pieceUsed = firstUsed;
    if (pieceState == ChunkedBody::NeedMore)
    {
        Require(firstUsed == cut, "a body that needs more took all");
        std::size_t secondUsed = 0;
        pieceState = pieces.Feed(input.substr(cut), pieceBody, secondUsed);
        pieceUsed += secondUsed;
    }
    Require(pieceState == state, "where the bytes are split does not change the end");
    if (state == ChunkedBody::Done)
    {
        Require(pieceUsed == used, "where the bytes are split does not move the end");
        Require(pieceBody == wholeBody, "where the bytes are split does not change the body");
    }
    return state;
}

// The bytes as one connection: requests one after another, each body taken
// by its framing, until a request would close the connection or the bytes
// run out. Every byte belongs to one request at most, in order.
void CheckConnection(std::string_view received)
{
    std::size_t at = 0;
    while (at < received.size())
    {
        at += LeadingEmptyLines(received.substr(at));
        const std::string_view rest = received.substr(at);
        const HeadScan scan = ScanRequestHead(rest);
        if (scan.state != HeadScan::Complete)
            return;
        Require(scan.length > 0 && scan.length <= rest.size(), "the head lies in the bytes");
        RequestLine line;
        if (!CheckHead(rest.substr(0, scan.length), line))
            return;
        at += scan.length;
        const HeaderLines headers(line.headerBlock);

        const BodyFraming framing = FramingOf(headers);
        if (framing.kind == BodyFraming::Length)
        {
            Require(!headers.Find("transfer-encoding"), "one framing at a time");
            if (framing.length > received.size() - at)
                return;
            at += static_cast<std::size_t>(framing.length);
        }
        else if (framing.kind == BodyFraming::Chunked)
        {
            Require(!headers.Find("content-length"), "one framing at a time");
            std::size_t used = 0;
            const std::size_t cut =
                received.size() > 0 ? static_cast<unsigned char>(received[0]) : 0;
            if (CheckChunked(received.substr(at), cut, used) != ChunkedBody::Done)
                return;
            at += used;
        }
        else if (framing.kind != BodyFraming::None)
        {
            return;
        }
        if (!RequestKeepsConnection(line.protocol, headers))
            return;
    }
    Require(at == received.size(), "the requests end where the bytes do");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);

    // Each step also on the raw bytes, so none depends on the one before
    // it to reach its odd cases.
    CheckHeaders(received);
    CheckContentLength(received);
    CheckPath(std::string(received));
    std::size_t used = 0;
    CheckChunked(received, size / 2, used);

    CheckConnection(received);
    return 0;
}
