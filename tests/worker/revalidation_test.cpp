// Validators of file answers and the conditional requests that use them:
// HTTP dates, 304, 412, the order in which the conditions are judged.
#include "worker_fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "http/http_date.h"

namespace
{
// The page body written before each test; its size sets the content-length of every full answer
// expected below.
const std::string kPage = "<p>page</p>\n";

// The expected 304 answer is headers only, with no content-type or content-length. It carries the
// same last-modified and etag fields the 200 answer for this file would carry, so it can be
// compared whole.
std::string NotModified()
{
    return std::string("HTTP/1.1 304 Not Modified\r\nserver: quorvel-2.0\r\nlast-modified: ") +
           kFileTimeText + "\r\netag: " + kAnyTag + "\r\ncache-control: no-cache\r\n\r\n";
}

std::string Request(const std::string& method, const std::string& headerLines)
{
    return method + " /page.html HTTP/1.1\r\nHost: localhost\r\n" + headerLines + "\r\n";
}

// Before each test, page.html is written with kPage. PageTag reads the tag from the file as it
// stands at the time of the call, so calling it after an edit yields the edited version's tag.
class RevalidationTest : public WorkerTest
{
protected:
    void SetUp() override { m_root.Write("page.html", kPage); }
    std::string PageTag() const { return FileTagOf(m_root.Path() + "/page.html"); }
};
} // namespace

// 0 is the epoch, a Thursday. 1709164800 is exactly 19782 days of 86400 seconds, so it falls at
// midnight, here on a leap day.
TEST(HttpDate, FormatsInGmtWithEnglishNames)
{
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(kFileTime), kFileTimeText);
    EXPECT_EQ(FormatHttpDate(1709164800), "Thu, 29 Feb 2024 00:00:00 GMT");
}

// The accepted texts are the IMF-fixdate, RFC 850 (two-digit year 94 read as 1994) and asctime
// forms. -1 shows that times before the epoch parse. The rejects include a one-digit day in the
// fixdate form, a zone other than GMT, a lower-case month, trailing text, missing seconds, hour
// 24, impossible days such as 29 Feb 2023, 31 Apr and day 00, and asctime with a single space
// before a one-digit day.
TEST(HttpDate, ParsesTheThreeFormsOnly)
{
    struct Case
    {
        const char* text;
        bool valid;
        std::time_t when;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"Sun Nov  6 08:49:37 1994", true, 784111777},
        {"Thu Feb 29 00:00:00 2024", true, 1709164800},
        {"Thu, 29 Feb 2024 00:00:00 GMT", true, 1709164800},
        {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false, 0},
        {"Sun, 06 Nov 1994 08:49 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Tue, 29 Feb 2023 00:00:00 GMT", false, 0},
        {"Sun, 31 Apr 1994 00:00:00 GMT", false, 0},
        {"Sun, 00 Nov 1994 00:00:00 GMT", false, 0},
        {"Sun Nov 6 08:49:37 1994", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
        // when starts at a value no valid case expects, so a parse that returns true without
        // setting it fails. After a rejected parse, when is not checked.
        std::time_t when = 12345;
        EXPECT_EQ(ParseHttpDate(c.text, when), c.valid);
        if (c.valid)
            EXPECT_EQ(when, c.when);
    }
}

// Each condition and their order (If-Match, else If-Unmodified-Since; then
// If-None-Match, else If-Modified-Since), with HEAD given the GET's head.
TEST_F(RevalidationTest, ConditionsAndTheirPrecedence)
{
    const std::string tag = PageTag();
    // The full 200 answer is the file's head followed by the page itself.
    const std::string full = FileHead("text/html", kPage.size()) + kPage;
    const std::string notModified = NotModified();
    const std::string failed = Status(412, "Precondition Failed");
    // The file's time is 05:06:07, as the older-form case shows, so these two dates lie one second
    // either side of it.
    const std::string earlier = "Thu, 04 Mar 2021 05:06:06 GMT";
    const std::string later = "Thu, 04 Mar 2021 05:06:08 GMT";
    struct Case
    {
        const char* name;
        std::string headerLines;
        std::string expected;
    };
    // If-None-Match compares weakly, so a W/ prefix still matches, while If-Match compares
    // strongly, so W/ fails. A tag without its quotes never matches. The conditional cases also
    // show that 304 wins over a Range header.
    const Case cases[] = {
        {"no conditions", "", full},
        {"If-None-Match, its tag", "If-None-Match: " + tag + "\r\n", notModified},
        {"If-None-Match, its tag marked weak", "If-None-Match: W/" + tag + "\r\n", notModified},
        {"If-None-Match, in a list", "If-None-Match: \"a\", W/\"b\", " + tag + "\r\n", notModified},
        {"If-None-Match, any", "If-None-Match: *\r\n", notModified},
        {"If-None-Match, another tag", "If-None-Match: \"other\"\r\n", full},
        {"If-None-Match, its tag without quotes",
         "If-None-Match: " + tag.substr(1, tag.size() - 2) + "\r\n", full},
        {"If-Modified-Since, its own time",
         std::string("If-Modified-Since: ") + kFileTimeText + "\r\n", notModified},
        {"If-Modified-Since, later", "If-Modified-Since: " + later + "\r\n", notModified},
        {"If-Modified-Since, earlier", "If-Modified-Since: " + earlier + "\r\n", full},
        {"If-Modified-Since, older form", "If-Modified-Since: Thursday, 04-Mar-21 05:06:07 GMT\r\n",
         notModified},
        {"If-Modified-Since, not a date", "If-Modified-Since: today\r\n", full},
        {"both, tag differs and date holds: the tag decides",
         "If-None-Match: \"other\"\r\nIf-Modified-Since: " + later + "\r\n", full},
        {"both, tag matches and date is earlier: the tag decides",
         "If-None-Match: " + tag + "\r\nIf-Modified-Since: " + earlier + "\r\n", notModified},
        {"If-Match, its tag", "If-Match: " + tag + "\r\n", full},
        {"If-Match, another tag", "If-Match: \"other\"\r\n", failed},
        {"If-Match, its tag marked weak", "If-Match: W/" + tag + "\r\n", failed},
        {"If-Unmodified-Since, earlier", "If-Unmodified-Since: " + earlier + "\r\n", failed},
        {"If-Unmodified-Since, its own time",
         std::string("If-Unmodified-Since: ") + kFileTimeText + "\r\n", full},
        {"If-Match holds, If-Unmodified-Since is not looked at",
         "If-Match: " + tag + "\r\nIf-Unmodified-Since: " + earlier + "\r\n", full},
        {"If-Match fails before If-None-Match is looked at",
         "If-Match: \"other\"\r\nIf-None-Match: " + tag + "\r\n", failed},
        {"304 comes before the range", "If-None-Match: " + tag + "\r\nRange: bytes=0-1\r\n",
         notModified},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(Request("GET", c.headerLines)), c.expected);
        // An answer to HEAD never has a body, the 412 status answer included.
        const std::string head = c.expected.substr(0, c.expected.find("\r\n\r\n") + 4);
        EXPECT_EQ(Exchange(Request("HEAD", c.headerLines)), head) << "HEAD";
    }
}

// For POST, a matching If-None-Match yields 412, not 304. If-Modified-Since is ignored for POST,
// so the full file comes back even though the date holds.
TEST_F(RevalidationTest, PostIsNotAnsweredNotModified)
{
    const std::string tag = PageTag();
    EXPECT_EQ(
        Exchange(
            "POST /page.html HTTP/1.1\r\nHost: localhost\r\ncontent-length: 0\r\nIf-None-Match: " +
            tag + "\r\n\r\n"),
        Status(412, "Precondition Failed"));
    EXPECT_EQ(
        Exchange(std::string("POST /page.html HTTP/1.1\r\nHost: localhost\r\ncontent-length: 0\r\n"
                             "If-Modified-Since: ") +
                 kFileTimeText + "\r\n\r\n"),
        FileHead("text/html", kPage.size()) + kPage);
}

// What a browser sends on reload after the file was edited: the validators
// it kept no longer match, so the new content comes with new validators.
TEST_F(RevalidationTest, EditedFileIsSentAgain)
{
    // Like a browser, reloadWith sends both validators it kept: the tag it was last given and the
    // file's original time.
    const auto reloadWith = [](const std::string& tag) {
        return Request("GET", "If-None-Match: " + tag + "\r\nIf-Modified-Since: " + kFileTimeText +
                                  "\r\n");
    };
    std::string tag = PageTag();
    // The unedited file must answer 304 first, so each 200 below is caused by its edit.
    ASSERT_EQ(Exchange(reloadWith(tag)), NotModified());

    // Each edit but the last two keeps the length and the time of the
    // version the client holds. The file system's clock may still be in the
    // same tick as the last write.
    const auto nextTick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // make changes the file on disk. content and lastModified give the 200 answer expected
    // afterwards.
    struct Edit
    {
        const char* name;
        std::function<void()> make;
        std::string content;
        std::string lastModified;
    };
    const std::string sameSize = "<p>PAGE</p>\n";
    const std::string edited = "<p>edited page</p>\n";
    const std::string copy = m_root.Path() + "/copy.html";
    const Edit edits[] = {
        {"same length, its time set back (an archive restored)",
         [&] { m_root.Write("page.html", sameSize); }, sameSize, kFileTimeText},
        {"another file of the same length and time put in its place",
         [&] {
             m_root.Write("copy.html", kPage);
             // This replaces page.html with a different file whose length and content match what
             // the client holds.
             std::filesystem::rename(copy, m_root.Path() + "/page.html");
         },
         kPage, kFileTimeText},
        {"same length, same second, later nanosecond",
         [&] { m_root.Touch("page.html", kFileTime, 5); }, kPage, kFileTimeText},
        {"new content, new time",
         [&] {
             m_root.Write("page.html", edited);
             // 3600 seconds later turns 05:06:07 into 06:06:07, the last-modified expected for
             // this edit.
             m_root.Touch("page.html", kFileTime + 3600);
         },
         edited, "Thu, 04 Mar 2021 06:06:07 GMT"},
    };
    for (const Edit& edit : edits)
    {
        SCOPED_TRACE(edit.name);
        nextTick();
        edit.make();
        // For the first three edits, If-Modified-Since alone would still give 304. The 200 shows
        // that the changed tag decides, as in the precedence test.
        const std::string answer = Exchange(reloadWith(tag));
        EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: text/html\r\n"
                          "content-length: " +
                              std::to_string(edit.content.size()) +
                              "\r\naccept-ranges: bytes\r\nlast-modified: " + edit.lastModified +
                              "\r\netag: " + kAnyTag + "\r\ncache-control: no-cache\r\n\r\n" +
                              edit.content);
        const std::string newTag = PageTag();
        // The tag must change even when length, content and the second of modification are all
        // unchanged.
        EXPECT_NE(newTag, tag);
        // The new version's tag is the one the answer carried.
        const std::string statusLine = "HTTP/1.1 304 Not Modified\r\n";
        EXPECT_EQ(Exchange(Request("GET", "If-None-Match: " + newTag + "\r\n"))
                      .substr(0, statusLine.size()),
                  statusLine);
        // The next edit is judged against the tag the client last received.
        tag = newTag;
    }
}

TEST_F(RevalidationTest, LogShowsNotModified)
{
    // The basic log records only the request line and the status line, one entry each.
    Exchange(Request("GET", "If-None-Match: *\r\n"), LogBasic);
    EXPECT_EQ(m_log.WaitForEntries(2),
              "[STAMP] GET /page.html HTTP/1.1\n[STAMP] HTTP/1.1 304 Not Modified\n");
    LogCollector full;
    // The full-content log keeps the request head with its headers, and the whole 304 answer,
    // which has no body.
    Exchange(Request("GET", "If-None-Match: *\r\n"), LogFullContent, full.Log());
    EXPECT_EQ(full.WaitForEntries(2), "[STAMP] GET /page.html HTTP/1.1\nHost: localhost\r\n"
                                      "If-None-Match: *\r\n\n[STAMP] " +
                                          NotModified() + "\n");
}
