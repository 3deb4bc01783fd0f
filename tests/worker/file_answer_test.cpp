// The answer to a request for a file, planned on plain values and written as
// the bytes of its head: whole, in part, not modified, failed, unsatisfiable;
// the entity tag it carries.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "http/response.h"
#include "serve/file_answer.h"
#include "worker_fixture.h"

// Each case plans the answer for a 10-byte text file, writes the head of the planned response and
// checks it byte for byte. It also checks the status text held as the body and whether the file's
// own bytes follow, and from which offset.
TEST(PlanFileAnswer, EachOutcomeAsItsHead)
{
    FileVersion version;
    version.length = 10;
    version.modifiedSeconds = kFileTime;
    const std::string tag = EntityTag(version);
    // The three lines that both the 206 and the 304 heads carry, in this order. The whole answer
    // gets its head from FileHead with the same tag.
    const std::string validators = std::string("last-modified: ") + kFileTimeText +
                                   "\r\netag: " + tag + "\r\ncache-control: no-cache\r\n";
    struct Case
    {
        const char* name;
        FileRequest request;
        std::string head;
        std::uint64_t offset;
        std::uint64_t length;
        std::string body; // a status text, "" when the file's bytes follow
    };
    FileRequest whole;
    FileRequest part;
    // The range is inclusive: bytes 2, 3 and 4 give offset 2, length 3 and "content-range: bytes
    // 2-4/10".
    part.range = "bytes=2-4";
    FileRequest partOfPost = part;
    // With readOnly cleared the same range is not honoured; as the case name says, a POST gets the
    // whole file with a 200 head.
    partOfPost.readOnly = false;
    FileRequest unchanged;
    // If-None-Match with the file's own tag yields a 304 that repeats the validators and has no
    // content-type or content-length.
    unchanged.conditions.ifNoneMatch = tag;
    FileRequest mismatch;
    // If-Match naming another tag yields a 412 whose 19-byte body is the status text itself.
    mismatch.conditions.ifMatch = "\"other\"";
    FileRequest beyond;
    beyond.range = "bytes=20-";
    FileRequest staleRange = part;
    // If-Range naming another tag makes the range be dropped, so the whole file is sent.
    staleRange.conditions.ifRange = "\"other\"";
    const std::string wholeHead = FileHead("text/plain", 10, tag);
    const Case cases[] = {
        {"whole", whole, wholeHead, 0, 10, ""},
        {"part", part,
         "HTTP/1.1 206 Partial Content\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
         "content-length: 3\r\naccept-ranges: bytes\r\n" +
             validators + "content-range: bytes 2-4/10\r\n\r\n",
         2, 3, ""},
        {"POST gets it whole", partOfPost, wholeHead, 0, 10, ""},
        {"If-Range of another version", staleRange, wholeHead, 0, 10, ""},
        {"not modified", unchanged,
         "HTTP/1.1 304 Not Modified\r\nserver: quorvel-2.0\r\n" + validators + "\r\n", 0, 0, ""},
        {"precondition failed", mismatch,
         "HTTP/1.1 412 Precondition Failed\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
         "content-length: 19\r\n\r\n",
         0, 0, "Precondition Failed"},
        {"range beyond the end", beyond,
         "HTTP/1.1 416 Range Not Satisfiable\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
         "content-length: 21\r\ncontent-range: bytes */10\r\n\r\n",
         0, 0, "Range Not Satisfiable"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FileAnswer answer = PlanFileAnswer(c.request, "text/plain", version);
        EXPECT_EQ(WriteHead(answer.response), c.head);
        EXPECT_EQ(answer.response.body.bytes, c.body);
        // File bytes follow only when no status text was set and the length is above zero; the
        // 304, 412 and 416 cases send none.
        EXPECT_EQ(answer.SendsContent(), c.body.empty() && c.length > 0);
        if (answer.SendsContent())
        {
            EXPECT_EQ(answer.offset, c.offset);
            EXPECT_EQ(answer.length, c.length);
        }
    }
}

// A strong tag of fixed length that any change of the file's state moves.
TEST(EntityTag, EveryPartOfTheVersionChangesIt)
{
    FileVersion base;
    base.length = 12;
    base.modifiedSeconds = kFileTime;
    base.modifiedNanoseconds = 500;
    base.changedSeconds = kFileTime + 10;
    base.changedNanoseconds = 700;
    base.inode = 4242;
    const std::string tag = EntityTag(base);
    // Eighteen characters: a quote, sixteen lowercase hex digits, and a closing quote. The first
    // non-hex character after index 0 is at 17.
    ASSERT_EQ(tag.size(), 18u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 17u) << tag;
    // A second call on the same version gives the same tag.
    EXPECT_EQ(EntityTag(base), tag);

    struct Change
    {
        const char* name;
        void (*apply)(FileVersion&);
    };
    // Each change moves one field by one. The last swaps 500 and 700 between the two nanosecond
    // fields, so the tag must depend on which field holds a value, not only on the values present.
    const Change changes[] = {
        {"length", [](FileVersion& v) { v.length += 1; }},
        {"modification second", [](FileVersion& v) { v.modifiedSeconds -= 1; }},
        {"modification nanosecond", [](FileVersion& v) { v.modifiedNanoseconds += 1; }},
        {"change second", [](FileVersion& v) { v.changedSeconds += 1; }},
        {"change nanosecond", [](FileVersion& v) { v.changedNanoseconds += 1; }},
        {"inode", [](FileVersion& v) { v.inode += 1; }},
        {"seconds and nanoseconds traded",
         [](FileVersion& v) { std::swap(v.modifiedNanoseconds, v.changedNanoseconds); }},
    };
    for (const Change& change : changes)
    {
        // A fresh copy of base for each change, so every field is tested on its own.
        FileVersion changed = base;
        change.apply(changed);
        EXPECT_NE(EntityTag(changed), tag) << "change: " << change.name;
    }
}
