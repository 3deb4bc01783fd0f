/*
 * Builds the extension-to-media-type map once. The built-in table is inserted first. The database
 * lines then add only extensions not yet present, since emplace never replaces a key. Lookups
 * lower-case the extension asked for, so every key must be stored lower case: the table's are
 * written that way, and AddMediaTypes lowers the database's.
 */
#include "http/content_types.h"

#include <fstream>
#include <iterator>

#include "text/ascii_text.h"

namespace
{
// The built-in table and the system's database together hold some 1500
// extensions.
const std::size_t kTableSizeHint = 2048;
// The system's media type database (Debian's media-types package).
const char* const kMediaTypeDatabase = "/etc/mime.types";

struct TypeEntry
{
    const char* extension;
    const char* mediaType;
};

// These keys win over the system database, because they are inserted before it is read.
const TypeEntry kTypeTable[] = {
    {"txt", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"xml", "text/xml"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"zip", "application/zip"},
    {"pdf", "application/pdf"},
    {"swf", "application/x-shockwave-flash"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"wma", "audio/x-ms-wma"},
    {"aac", "audio/aac"},
    {"qt", "video/quicktime"},
    {"mov", "video/quicktime"},
    {"3gp", "video/3gpp"},
    {"avi", "video/avi"},
    {"wmv", "video/x-ms-wmv"},
    {"wml", "text/vnd.wap.wml"},
    {"jad", "text/vnd.sun.j2me.app-descriptor"},
    {"jar", "application/java-archive"},
};

// Between the words of a database line: blanks, and the carriage return of
// a file written with CRLF line ends.
bool SeparatesWords(char c)
{
    // Counting '\r' as a separator keeps it off the last extension of a CRLF line.
    return IsBlank(c) || c == '\r';
}

// Splits `line` into its words.
template <typename Each>
void ForEachWord(std::string_view line, Each each)
{
    std::size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && SeparatesWords(line[at]))
            ++at;
        const std::size_t start = at;
        while (at < line.size() && !SeparatesWords(line[at]))
            ++at;
        // Leading and trailing separators yield no empty words.
        if (at > start)
            each(line.substr(start, at - start));
    }
}
} // namespace

void AddMediaTypes(std::string_view database, std::unordered_map<std::string, std::string>& types)
{
    while (!database.empty())
    {
        const std::size_t end = database.find('\n');
        std::string_view line = database.substr(0, end);
        // A last line with no '\n' takes the rest of the text, so the loop ends.
        database.remove_prefix(end == std::string_view::npos ? database.size() : end + 1);
        // Drops the comment. A line that is only a comment becomes empty and adds nothing.
        line = line.substr(0, line.find('#'));
        std::string_view type;
        // The first word is the type and each later word is an extension. For "image/png png",
        // "png" maps to image/png unless it is already held. A line with a type alone adds
        // nothing.
        ForEachWord(line, [&](std::string_view word) {
            if (type.empty())
                type = word;
            else
                types.emplace(LowerCaseAscii(word), std::string(type));
        });
    }
}

// The size hint reserves buckets up front, so the insertions below rehash less.
ContentTypes::ContentTypes() : m_types(kTableSizeHint), m_default("application/octet-stream")
{
    for (const TypeEntry& entry : kTypeTable)
        m_types.emplace(entry.extension, entry.mediaType);
    // When the file cannot be opened, the iterator range is empty and AddMediaTypes adds nothing.
    std::ifstream in(kMediaTypeDatabase, std::ios::binary);
    const std::string database((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    AddMediaTypes(database, m_types);
}

const std::string& ContentTypes::Lookup(const std::string& extension) const
{
    // A miss returns m_none, a member, so the reference stays valid as long as the table does.
    const auto found = m_types.find(LowerCaseAscii(extension));
    return found == m_types.end() ? m_none : found->second;
}

const std::string& ContentTypes::GetDefault() const
{
    return m_default;
}
