#pragma once

#include <string>
#include <unordered_map>

// The media types sent for files, by file name extension (without the dot).
// One table for the whole process, built on first use and read-only after.
class ContentTypes
{
public:
    // The shared table; the first call builds it, once, even when several
    // workers make that call at the same moment.
    static const ContentTypes& Get();

    // The type stored for exactly `extension` (case-sensitive), or "".
    const std::string& Lookup(const std::string& extension) const;

    // The type for anything not in the table.
    const std::string& GetDefault() const;

    ContentTypes(const ContentTypes&) = delete;
    ContentTypes& operator=(const ContentTypes&) = delete;

private:
    ContentTypes();

    std::unordered_map<std::string, std::string> m_types;
    // Returned by reference, so they live as long as the table.
    const std::string m_none;
    const std::string m_default;
};
