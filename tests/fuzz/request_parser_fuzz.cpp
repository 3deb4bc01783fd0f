// libFuzzer target: the request bytes through every pure step a worker
// takes before it touches a file, with the promises of each step checked.
// A broken promise aborts, so the fuzzer keeps the input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "request_parser.h"
#include "request_paths.h"

namespace
{
void Require(bool holds, const char* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

bool HasUpperCaseAscii(std::string_view text)
{
    for (const char c : text)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void CheckContentLength(std::string_view text)
{
    std::uint64_t length = 0;
    if (!ParseContentLength(text, length))
        return;
    std::size_t first = 0;
    while (first < text.size() && IsWhiteSpace(text[first]))
        ++first;
    if (first < text.size() && text[first] == '+')
        ++first;
    Require(first < text.size(), "a length has digits");
    for (std::size_t i = first; i < text.size(); ++i)
        Require(text[i] >= '0' && text[i] <= '9', "a length is digits only");
    const std::string digits(text.substr(first));
    if (digits.size() < 19)
        Require(length == std::strtoull(digits.c_str(), nullptr, 10), "a length has its value");
}

void CheckHeaders(std::string_view block)
{
    HeaderMap headers;
    const bool parsed = ParseHeaderLines(block, headers);
    for (const auto& [name, value] : headers)
    {
        Require(!HasUpperCaseAscii(name), "header names are lower case");
        Require(name.empty() || !IsWhiteSpace(name.back()), "header names end without white space");
        Require(name.find_first_of("\r\n") == std::string::npos, "header names hold no line end");
        Require(value.find_first_of("\r\n") == std::string::npos, "header values hold no line end");
        Require(value.empty() || (!IsWhiteSpace(value.front()) && !IsWhiteSpace(value.back())),
                "header values are trimmed");
    }
    const auto length = headers.find("content-length");
    if (parsed && length != headers.end())
        CheckContentLength(length->second);
}

// The path rules, as routing applies them to a request path.
void CheckPath(const std::string& target)
{
    std::string uri = target;
    const std::string query = CutQuery(uri);
    Require(uri.find('?') == std::string::npos, "the path keeps no '?'");
    Require(target == (uri.size() == target.size() ? uri : uri + "?" + query), "path and query make the target");

    std::string decoded;
    if (!PercentDecodePath(uri, decoded))
        return;
    Require(decoded.find('\0') == std::string::npos || uri.find('\0') != std::string::npos,
            "decoding makes no NUL");
    Require(decoded.size() <= uri.size(), "decoding never lengthens");

    std::string script = decoded;
    const std::string pathInfo = CutPathInfo(script, ".php");
    Require(script + pathInfo == decoded, "script and path info make the path");
    Require(pathInfo.empty() || (pathInfo.front() == '/' && EndsWith(script, ".php")),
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);

    // Each step also on the raw bytes, so none depends on the one before
    // it to reach its odd cases.
    CheckHeaders(received);
    CheckContentLength(received);
    CheckPath(std::string(received));

    const HeadScan scan = ScanRequestHead(received);
    if (scan.state != HeadScan::Complete)
        return 0;
    Require(scan.length >= 4 && scan.length <= size, "the head lies in the bytes");
    const std::string_view head = received.substr(0, scan.length);
    Require(head.substr(head.size() - 4) == "\r\n\r\n", "the head ends with its blank line");
    Require(head.find('\0') == std::string_view::npos, "the head holds no NUL");
    Require(head.find("\r\n\r\n") == head.size() - 4, "the first blank line ends the head");

    RequestLine line;
    if (!SplitRequestHead(head, line))
        return 0;
    Require(line.method.find(' ') == std::string::npos, "the method holds no blank");
    Require(head.substr(0, line.method.size() + 1) == line.method + " ", "the method starts the head");
    Require(!line.target.empty() && line.target.front() == '/', "the target starts with '/'");
    Require(line.target.find(' ') == std::string::npos, "the target holds no blank");
    Require(line.protocol.find('\r') == std::string::npos, "the protocol holds no CR");
    Require(head.find(line.headerBlock) != std::string_view::npos, "the header lines come from the head");
    CheckHeaders(line.headerBlock);
    CheckPath(line.target);
    return 0;
}
