#include "http/byte_ranges.h"

#include <limits>

#include "text/ascii_text.h"

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of decimal digits that fits in 64 bits; one too large for that is
// read as the largest value, which is past the end of any file.
bool ReadPosition(std::string_view digits, std::uint64_t& value)
{
    if (digits.empty())
        return false;
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    value = 0;
    for (const char c : digits)
    {
        if (!IsDigit(c))
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return true;
}
} // namespace

ByteRange ParseByteRange(std::string_view header, std::uint64_t fileLength)
{
    const ByteRange whole;
    const std::size_t equals = header.find('=');
    if (equals == std::string_view::npos || !EqualsIgnoringCase(header.substr(0, equals), "bytes"))
        return whole;
    // Empty list members ("bytes=, 0-1") are allowed by the list grammar;
    // a second real range makes this a request for several.
    std::string_view spec;
    std::string_view rest = header.substr(equals + 1);
    for (;;)
    {
        const std::size_t comma = rest.find(',');
        const std::string_view member = TrimBlanks(rest.substr(0, comma));
        if (!member.empty())
        {
            if (!spec.empty())
                return whole;
            spec = member;
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const std::string_view firstText = spec.substr(0, dash);
    const std::string_view lastText = spec.substr(dash + 1);

    ByteRange range;
    if (firstText.empty())
    {
        // "-n": the last n bytes.
        std::uint64_t suffix = 0;
        if (!ReadPosition(lastText, suffix))
            return whole;
        if (fileLength == 0)
            return whole;
        if (suffix == 0)
        {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Part;
        range.first = suffix >= fileLength ? 0 : fileLength - suffix;
        range.last = fileLength - 1;
        return range;
    }
    // "a-" or "a-b"; b past the end means up to the end.
    std::uint64_t first = 0;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!ReadPosition(firstText, first) || (!lastText.empty() && !ReadPosition(lastText, last)))
        return whole;
    if (last < first || fileLength == 0)
        return whole;
    if (first >= fileLength)
    {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Part;
    range.first = first;
    range.last = last >= fileLength ? fileLength - 1 : last;
    return range;
}
