// The table of media types a run of the service shares: what browsers
// insist on, agreement with the system's database, and the reading of such
// a database.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "http/content_types.h"

namespace
{
// The system's media type database, read as the table reads it.
std::unordered_map<std::string, std::string> SystemDatabase()
{
    std::ifstream in("/etc/mime.types", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unordered_map<std::string, std::string> types;
    AddMediaTypes(text, types);
    return types;
}

// True when `types` holds both the built-in entries and the database's.
bool Complete(const ContentTypes& types)
{
    return types.Lookup("html") == "text/html" && types.Lookup("svg") == "image/svg+xml";
}
} // namespace

// Browsers refuse module scripts, SVG images and streamed WebAssembly sent
// with any other type, and render pages and style sheets only with these.
TEST(ContentTypes, WhatBrowsersCheckIsExact)
{
    struct Case
    {
        const char* extension;
        const char* type;
    };
    const Case cases[] = {
        {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"svg", "image/svg+xml"},
        {"wasm", "application/wasm"}, {"css", "text/css"},          {"html", "text/html"},
        {"htm", "text/html"},         {"json", "application/json"},
    };
    const ContentTypes types;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(types.Lookup(c.extension), c.type);
    }
}

// Every extension the system's database names gets the database's type,
// but for the few where the built-in table keeps the name it has always
// sent: a wrong built-in entry for anything the database knows shows here.
TEST(ContentTypes, AgreeWithTheSystemDatabaseButWhereTheBuiltInNameIsKept)
{
    const std::unordered_map<std::string, std::string> database = SystemDatabase();
    ASSERT_FALSE(database.empty()) << "/etc/mime.types (Debian's media-types) is not there";
    using Names = std::pair<std::string, std::string>; // the table's, the database's
    const std::map<std::string, Names> kept = {
        {"xml", {"text/xml", "application/xml"}},
        {"wav", {"audio/wav", "audio/x-wav"}},
        {"avi", {"video/avi", "video/x-msvideo"}},
        {"swf", {"application/x-shockwave-flash", "application/vnd.adobe.flash.movie"}},
    };
    const ContentTypes types;
    std::map<std::string, Names> differing;
    for (const auto& [extension, type] : database)
        if (types.Lookup(extension) != type)
            differing[extension] = {types.Lookup(extension), type};
    EXPECT_EQ(differing, kept);
}

TEST(ContentTypes, LetterCaseNeverMattersAndUnknownHasNone)
{
    struct Case
    {
        const char* extension;
        const char* type;
    };
    const Case cases[] = {
        {"JPG", "image/jpeg"},
        {"Txt", "text/plain"},
        {"SVG", "image/svg+xml"},
        {"WebP", "image/webp"},
        {"", ""},
        {"php", ""},
        {"qqqz", ""},
        {".txt", ""},
        {"txt ", ""},
    };
    const ContentTypes types;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.extension + "\"");
        EXPECT_EQ(types.Lookup(c.extension), c.type);
    }
    EXPECT_EQ(types.GetDefault(), "application/octet-stream");
}

TEST(ContentTypes, ReadingADatabase)
{
    std::unordered_map<std::string, std::string> types{{"txt", "text/plain"}};
    AddMediaTypes("# a comment line\n"
                  "text/x-first\tone  TWO\r\n"
                  "\n"
                  "   \t \n"
                  "application/x-lonely\n"
                  "text/x-second two three # four\n"
                  "text/x-other txt\n"
                  "image/x-last last",
                  types);
    const std::map<std::string, std::string> expected{
        {"txt", "text/plain"},      {"one", "text/x-first"},  {"two", "text/x-first"},
        {"three", "text/x-second"}, {"last", "image/x-last"},
    };
    const std::map<std::string, std::string> read(types.begin(), types.end());
    EXPECT_EQ(read, expected);
}

// A run's workers look types up in one table at the same moment.
TEST(ContentTypes, ManyThreadsAtOnceSeeTheWholeTable)
{
    const int kThreads = 16;
    const ContentTypes types;
    std::atomic<int> waiting{kThreads};
    std::vector<int> complete(kThreads, 0); // not vector<bool>: threads write neighbours
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            complete[i] = Complete(types);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(complete[i]) << "thread " << i;
}
