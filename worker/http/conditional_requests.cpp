#include "http/conditional_requests.h"

#include <cstdio>

#include "http/http_date.h"

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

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
    const unsigned long long nanoseconds =
        static_cast<unsigned long long>(version.modifiedSeconds) * 1000000000ull +
        static_cast<unsigned long long>(version.modifiedNanoseconds);
    char tag[48];
    const int length = std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", nanoseconds,
                                     static_cast<unsigned long long>(version.length));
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
