// The table of media types a run of the service shares.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "http/content_types.h"

namespace
{
const std::pair<const char*, const char*> kExpectedTable[] = {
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

// True when `types` holds the whole table.
bool Complete(const ContentTypes& types)
{
    for (const auto& [extension, type] : kExpectedTable)
        if (types.Lookup(extension) != type)
            return false;
    return true;
}
} // namespace

TEST(ContentTypes, TableAndDefault)
{
    const ContentTypes types;
    for (const auto& [extension, type] : kExpectedTable)
        EXPECT_EQ(types.Lookup(extension), type) << "extension: " << extension;
    EXPECT_EQ(types.GetDefault(), "application/octet-stream");
}

// Extensions the built-in table lacks come from the system's database
// (/etc/mime.types); the built-in table wins where both have one; letter
// case never matters.
TEST(ContentTypes, SystemDatabaseAndLetterCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"svg", "image/svg+xml"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"ico", "image/vnd.microsoft.icon"},
        {"jpeg", "image/jpeg"},
        // Built in, and named otherwise by the database.
        {"xml", "text/xml"},
        {"wav", "audio/wav"},
        // Letter case.
        {"JPG", "image/jpeg"},
        {"Txt", "text/plain"},
        {"SVG", "image/svg+xml"},
        {"WebP", "image/webp"},
        // Unknown.
        {"", ""},
        {"php", ""},
        {"qqqz", ""},
        {".txt", ""},
        {"txt ", ""},
    };
    const ContentTypes types;
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(types.Lookup(extension), type) << "extension: \"" << extension << "\"";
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
        {"txt", "text/plain"},     {"one", "text/x-first"},   {"two", "text/x-first"},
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
