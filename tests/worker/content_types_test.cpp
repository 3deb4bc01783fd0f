// The shared table of media types.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "content_types.h"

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
    const ContentTypes& types = ContentTypes::Get();
    for (const auto& [extension, type] : kExpectedTable)
        EXPECT_EQ(types.Lookup(extension), type) << "extension: " << extension;
    for (const char* absent : {"jpeg", "JPG", "Txt", "", "php", ".txt", "txt "})
        EXPECT_EQ(types.Lookup(absent), "") << "extension: \"" << absent << "\"";
    EXPECT_EQ(types.GetDefault(), "application/octet-stream");
}

// Run in a process of its own (as ctest does), this makes the very first
// calls at the same moment from many threads.
TEST(ContentTypes, FirstCallsAtOnceSeeOneCompleteTable)
{
    const int kThreads = 16;
    std::atomic<int> waiting{kThreads};
    std::vector<const ContentTypes*> seen(kThreads, nullptr);
    std::vector<int> complete(kThreads, 0); // not vector<bool>: threads write neighbours
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            seen[i] = &ContentTypes::Get();
            complete[i] = Complete(*seen[i]);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
        EXPECT_TRUE(complete[i]) << "thread " << i;
    }
}
