#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Validators of a file and the conditional headers of a request for it
// (RFC 9110 section 13), on plain values only.

// What identifies one version of a file: what the small-file cache compares,
// but the device, whose number may change when the system restarts.
struct FileVersion
{
    std::uint64_t length = 0;
    std::time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    // A same-size edit whose modification time is set back (an archive
    // restored, a copy that keeps times) still moves the change time; a file
    // put in another's place has another inode.
    std::time_t changedSeconds = 0;
    long changedNanoseconds = 0;
    std::uint64_t inode = 0;
};

// The strong entity tag of a version, quotes included: a 64-bit digest of
// all its parts as 16 hex digits, so any change to the file gives another
// tag, and every tag has the same length.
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
