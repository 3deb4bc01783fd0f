#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// Adds to `types` the extensions that a media type database names (the
// format of /etc/mime.types: a type, then its extensions, blank-separated;
// "#" starts a comment) and that `types` does not hold yet, in lower case.
void AddMediaTypes(std::string_view database,
                   std::unordered_map<std::string, std::string>& types);

// The media types sent for files, by file name extension (without the dot).
// The built-in table comes first; the system's media type database adds
// what it lacks. The service builds one at each Start (the database is read
// then, once), and its workers share it read-only.
class ContentTypes
{
public:
    // Reads the system's database; without it the built-in table serves
    // alone.
    ContentTypes();

    // The type stored for `extension` in any letter case, or "".
    const std::string& Lookup(const std::string& extension) const;

    // The type for anything not in the table.
    const std::string& GetDefault() const;

    ContentTypes(const ContentTypes&) = delete;
    ContentTypes& operator=(const ContentTypes&) = delete;

private:
    std::unordered_map<std::string, std::string> m_types;
    // Returned by reference, so they live as long as the table.
    const std::string m_none;
    const std::string m_default;
};
