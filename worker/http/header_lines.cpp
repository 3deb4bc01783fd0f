/*
 * Picks header lines by name in a raw CRLF block and rebuilds the block without some of them. A
 * line counts when the text before its first colon, with trailing blanks cut, matches the name in
 * any case.
 */
#include "http/header_lines.h"

#include "http/ascii_case.h"

bool IsHeaderLineOf(std::string_view line, std::string_view lowerCaseName)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = line.substr(0, colon);
    const std::size_t nameEnd = name.find_last_not_of(" \t");
    // A name made only of blanks becomes empty and can match only an empty name.
    name = name.substr(0, nameEnd == std::string_view::npos ? 0 : nameEnd + 1);
    return EqualsIgnoringCase(name, lowerCaseName);
}

std::string HeaderBlockWithout(std::string_view block, std::string_view lowerCaseName)
{
    std::string kept;
    kept.reserve(block.size());
    std::size_t start = 0;
    while (start < block.size())
    {
        const std::size_t lineEnd = block.find("\r\n", start);
        // A last line with no CRLF is still judged and kept whole.
        const std::size_t next = lineEnd == std::string_view::npos ? block.size() : lineEnd + 2;
        if (!IsHeaderLineOf(block.substr(start, next - start), lowerCaseName))
            kept.append(block.substr(start, next - start));
        start = next;
    }
    return kept;
}

// Drops the transfer-encoding lines and appends a Content-Length for the decoded length at the end
// of the block.
std::string HeaderBlockOfDecodedBody(std::string_view block, std::size_t length)
{
    return HeaderBlockWithout(block, "transfer-encoding") +
           "Content-Length: " + std::to_string(length) + "\r\n";
}
