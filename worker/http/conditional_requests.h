#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Validators of a file and the conditional headers of a request for it
// (RFC 9110 section 13), on plain values only.

// What identifies one version of a file.
struct FileVersion
{
    std::uint64_t length = 0;
    std::time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
};

// The strong entity tag of a version, quotes included: its modification time
// to the nanosecond and its length, in hex. An edit changes it even within
// the same second, unless it keeps the length and resets the time.
std::string EntityTag(const FileVersion& version);

// The request's conditional header values; "" for a header not sent.
struct Preconditions
{
    std::string_view ifMatch;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view ifUnmodifiedSince;
    std::string_view ifRange;
};

enum class PreconditionResult
{
    Proceed,         // answer as if there were no conditions
    NotModified,     // 304, no content
    Failed           // 412
};

// Evaluates the conditions in the RFC's order: If-Match, else
// If-Unmodified-Since; then If-None-Match, else If-Modified-Since (the
// latter two answer 304 only to GET and HEAD, `readOnly`). Dates that do
// not parse are ignored, as the RFC asks.
PreconditionResult EvaluatePreconditions(const Preconditions& conditions, bool readOnly,
                                         const FileVersion& version);

// True when If-Range lets a Range through: "" (no If-Range), the exact
// strong entity tag, or the exact last-modified date.
bool IfRangeHolds(std::string_view ifRange, const FileVersion& version);
