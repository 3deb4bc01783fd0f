#pragma once

#include <regex>
#include <string>

// A file's entity tag is made from its inode and change time too, which no
// test sets. Answers read by a test have every tag replaced by kAnyTag, as
// long as a tag, and expected answers carry kAnyTag; a test that sends a
// tag asks for the real one.
inline const std::string kAnyTag = "\"" + std::string(16, '?') + "\"";

inline std::string MaskTags(const std::string& text)
{
    static const std::regex tag("etag: \"[0-9a-f]{16}\"");
    return std::regex_replace(text, tag, "etag: " + kAnyTag);
}

// For answers compared byte by byte as they arrive: whether `got` may stand
// at `at` of `expected`, where kAnyTag's digits take any hex digit.
inline bool MatchesMasked(const std::string& expected, std::size_t at, char got)
{
    if (expected[at] == got)
        return true;
    const bool hexDigit = (got >= '0' && got <= '9') || (got >= 'a' && got <= 'f');
    if (!hexDigit || expected[at] != '?')
        return false;
    const std::size_t tagStart = expected.rfind('"', at);
    return tagStart != std::string::npos && expected.compare(tagStart, kAnyTag.size(), kAnyTag) == 0
        && at < tagStart + kAnyTag.size() - 1;
}
