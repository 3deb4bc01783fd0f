#include "content_types.h"

namespace
{
const std::size_t kTableSizeHint = 100;

struct TypeEntry
{
    const char* extension;
    const char* mediaType;
};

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
} // namespace

const ContentTypes& ContentTypes::Get()
{
    // Built by the first caller while the others wait (a function-local
    // static is initialised once, thread-safely). Never deleted: a worker
    // still running while the process exits may look a type up.
    static const ContentTypes* const shared = new ContentTypes();
    return *shared;
}

ContentTypes::ContentTypes()
    : m_types(kTableSizeHint), m_default("application/octet-stream")
{
    for (const TypeEntry& entry : kTypeTable)
        m_types.emplace(entry.extension, entry.mediaType);
}

const std::string& ContentTypes::Lookup(const std::string& extension) const
{
    const auto found = m_types.find(extension);
    return found == m_types.end() ? m_none : found->second;
}

const std::string& ContentTypes::GetDefault() const
{
    return m_default;
}
