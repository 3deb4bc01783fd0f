#include "http/conditional_requests.h"

#include <cstdio>
#include <initializer_list>

#include "http/http_date.h"
#include "text/ascii_text.h"

namespace
{
// Calls `each` for every entity tag of a list ("\"a\", W/\"b\""), with its
// weakness marker. False when the list does not follow the grammar.
template <typename Each>
bool ForEachTag(std::string_view list, Each each)
{
    std::size_t at = 0;
    bool any = false;
    for (;;)
    {
        while (at < list.size() && (IsBlank(list[at]) || list[at] == ','))
            ++at;
        if (at == list.size())
            return any;
        bool weak = false;
        if (list.compare(at, 2, "W/") == 0)
        {
            weak = true;
            at += 2;
        }
        if (at == list.size() || list[at] != '"')
            return false;
        const std::size_t close = list.find('"', at + 1);
        if (close == std::string_view::npos)
            return false;
        each(list.substr(at, close - at + 1), weak);
        any = true;
        at = close + 1;
        while (at < list.size() && IsBlank(list[at]))
            ++at;
        if (at < list.size() && list[at] != ',')
            return false;
    }
}

// If-Match / If-None-Match: "*" matches any existing file; otherwise a tag
// of the list matches ours (weakly: the W/ marker is ignored, for
// If-None-Match; strongly, for If-Match).
bool ListMatches(std::string_view list, const std::string& ours, bool weakComparison)
{
    if (list == "*")
        return true;
    bool matched = false;
    ForEachTag(list, [&](std::string_view tag, bool weak) {
        if (tag == ours && (weakComparison || !weak))
            matched = true;
    });
    return matched;
}

// FNV-1a over the parts' bytes, 64 bits: a change to any bit of any part
// changes the digest, barring a chance of one in 2^64.
std::uint64_t Digest(std::initializer_list<std::uint64_t> parts)
{
    const std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    const std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t digest = kOffsetBasis;
    for (const std::uint64_t part : parts)
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            digest ^= (part >> (8 * byte)) & 0xffu;
            digest *= kPrime;
        }
    }
    return digest;
}

// The file's modification time as Last-Modified states it: whole seconds.
bool ModifiedAfter(const FileVersion& version, std::string_view dateText, bool& after)
{
    std::time_t date = 0;
    if (!ParseHttpDate(dateText, date))
        return false;
    after = version.modifiedSeconds > date;
    return true;
}
} // namespace

std::string EntityTag(const FileVersion& version)
{
    const std::uint64_t digest = Digest({
        version.length,
        static_cast<std::uint64_t>(version.modifiedSeconds),
        static_cast<std::uint64_t>(version.modifiedNanoseconds),
        static_cast<std::uint64_t>(version.changedSeconds),
        static_cast<std::uint64_t>(version.changedNanoseconds),
        version.inode,
    });
    char tag[24];
    const int length =
        std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(digest));
    return std::string(tag, static_cast<std::size_t>(length));
}

PreconditionResult EvaluatePreconditions(const Preconditions& conditions, bool readOnly,
                                         const FileVersion& version)
{
    const std::string tag = EntityTag(version);
    bool after = false;
    if (!conditions.ifMatch.empty())
    {
        if (!ListMatches(conditions.ifMatch, tag, false))
            return PreconditionResult::Failed;
    }
    else if (!conditions.ifUnmodifiedSince.empty() &&
             ModifiedAfter(version, conditions.ifUnmodifiedSince, after) && after)
    {
        return PreconditionResult::Failed;
    }

    if (!conditions.ifNoneMatch.empty())
    {
        if (ListMatches(conditions.ifNoneMatch, tag, true))
            return readOnly ? PreconditionResult::NotModified : PreconditionResult::Failed;
    }
    else if (readOnly && !conditions.ifModifiedSince.empty() &&
             ModifiedAfter(version, conditions.ifModifiedSince, after) && !after)
    {
        return PreconditionResult::NotModified;
    }
    return PreconditionResult::Proceed;
}

bool IfRangeHolds(std::string_view ifRange, const FileVersion& version)
{
    if (ifRange.empty())
        return true;
    if (ifRange.front() == '"')
        return ifRange == EntityTag(version);
    std::time_t date = 0;
    return ParseHttpDate(ifRange, date) && date == version.modifiedSeconds;
}
