/*
 * Picks header lines by name. HeaderLineValue splits a line at its first colon and compares the
 * name without regard to case. The other functions build on it, either to test a line or to drop
 * lines from a block. The decoded-body block swaps the transfer coding lines for a Content-Length
 * line.
 */
#include "text/header_lines.h"

#include "text/ascii_text.h"

bool IsHeaderLineOf(std::string_view line, std::string_view lowerCaseName)
{
    return HeaderLineValue(line, lowerCaseName).has_value();
}

std::optional<std::string_view> HeaderLineValue(std::string_view line,
                                                std::string_view lowerCaseName)
{
    // The first colon ends the name, so a value may hold colons: "Host: a:80" gives "a:80".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back()))
        name.remove_suffix(1);
    if (!EqualsIgnoringCase(name, lowerCaseName))
        return std::nullopt;
    return TrimBlanks(line.substr(colon + 1));
}

std::string HeaderBlockWithout(std::string_view block, std::string_view lowerCaseName)
{
    std::string kept;
    kept.reserve(block.size());
    std::size_t start = 0;
    while (start < block.size())
    {
        const std::size_t lineEnd = block.find("\r\n", start);
        // A last line without "\r\n" runs to the block's end and is kept or dropped whole.
        const std::size_t next = lineEnd == std::string_view::npos ? block.size() : lineEnd + 2;
        if (!IsHeaderLineOf(block.substr(start, next - start), lowerCaseName))
            kept.append(block.substr(start, next - start));
        start = next;
    }
    return kept;
}

std::string HeaderBlockOfDecodedBody(std::string_view block, std::size_t length)
{
    return HeaderBlockWithout(block, "transfer-encoding") +
           "Content-Length: " + std::to_string(length) + "\r\n";
}
