// Range requests for files: exact answers, the If-Range gate, HEAD, the
// log, and parts of files large enough to go out zero-copy or streamed.
#include "worker_fixture.h"

namespace
{
// Each byte is its own offset as a digit, so a part's expected bytes are easy to read.
const std::string kDigits = "0123456789";

// Letters advance by 7 each byte and shift once more every 251 bytes, so a part taken at a wrong
// offset differs from the expected one. For example, offset 0 gives 'a', 1 gives 'h', and 251
// gives (1757 + 1) % 26 = 16, 'q'.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

std::string Request(const std::string& method, const std::string& path,
                    const std::string& headerLines)
{
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headerLines + "\r\n";
}

// The head of a 206 for bytes first..last of a file of `total` bytes.
std::string PartHead(const std::string& type, std::size_t first, std::size_t last,
                     std::size_t total)
{
    // The length is last - first + 1, so bytes 2..3 of 10 give "content-length: 2" and
    // "content-range: bytes 2-3/10".
    return "HTTP/1.1 206 Partial Content\r\nserver: quorvel-2.0\r\ncontent-type: " + type +
           "\r\ncontent-length: " + std::to_string(last - first + 1) +
           "\r\naccept-ranges: bytes\r\nlast-modified: " + kFileTimeText + "\r\netag: " + kAnyTag +
           "\r\ncache-control: no-cache\r\ncontent-range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + std::to_string(total) + "\r\n\r\n";
}

std::string Unsatisfiable(std::size_t total)
{
    // The fixed body "Range Not Satisfiable" is 21 bytes. The content-range names only the total
    // size.
    return "HTTP/1.1 416 Range Not Satisfiable\r\nserver: quorvel-2.0\r\ncontent-type: "
           "text/plain\r\ncontent-length: 21\r\ncontent-range: bytes */" +
           std::to_string(total) + "\r\n\r\nRange Not Satisfiable";
}

std::string HeadOf(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

struct Case
{
    const char* name;
    std::string path;
    std::string headerLines;
    std::string expected; // the answer to GET
};

class RangesTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        m_root.Write("digits.txt", kDigits);
        m_root.Write("empty.txt", "");
    }

    // GET must give the expected answer, HEAD the same head alone.
    void RunTable(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string got = Exchange(Request("GET", c.path, c.headerLines));
            // The comparison uses == instead of EXPECT_EQ so that a failure prints only the first
            // 600 characters of each answer, since bodies reach megabytes.
            EXPECT_TRUE(got == c.expected)
                << " got: " << got.substr(0, 600) << "\nwant: " << c.expected.substr(0, 600);
            // HEAD must give GET's head exactly, part length and content-range included, with no
            // body.
            EXPECT_EQ(Exchange(Request("HEAD", c.path, c.headerLines)), HeadOf(c.expected))
                << "HEAD";
        }
    }
};
} // namespace

TEST_F(RangesTest, RangeHeadersAndTheirAnswers)
{
    // This is the answer whenever the Range header is ignored.
    const std::string whole = FileHead("text/plain", 10) + kDigits;
    const auto part = [](std::size_t first, std::size_t last) {
        return PartHead("text/plain", first, last, 10) + kDigits.substr(first, last - first + 1);
    };
    const auto range = [](const std::string& value) { return "Range: " + value + "\r\n"; };
    // A last position past the end is clamped, as are suffixes longer than the file and
    // overflowing numbers. A first position at or past the end, even an overflowing one, and a
    // zero suffix get 416. Malformed syntax, another unit and several ranges get the whole file
    // with 200. Empty list members are skipped, and an empty file ignores any range.
    RunTable({
        {"first bytes", "/digits.txt", range("bytes=0-3"), part(0, 3)},
        {"one byte in the middle", "/digits.txt", range("bytes=4-4"), part(4, 4)},
        {"from a position to the end", "/digits.txt", range("bytes=7-"), part(7, 9)},
        {"suffix", "/digits.txt", range("bytes=-3"), part(7, 9)},
        {"suffix longer than the file", "/digits.txt", range("bytes=-20"), part(0, 9)},
        {"last position past the end", "/digits.txt", range("bytes=5-100"), part(5, 9)},
        {"last byte", "/digits.txt", range("bytes=9-9"), part(9, 9)},
        {"unit in capitals", "/digits.txt", range("BYTES=0-0"), part(0, 0)},
        {"empty list members", "/digits.txt", range("bytes=, 2-3 ,"), part(2, 3)},
        {"huge last position", "/digits.txt", range("bytes=1-99999999999999999999999"), part(1, 9)},
        {"first position at the end", "/digits.txt", range("bytes=10-"), Unsatisfiable(10)},
        {"range past the end", "/digits.txt", range("bytes=10-20"), Unsatisfiable(10)},
        {"huge first position", "/digits.txt", range("bytes=99999999999999999999999-"),
         Unsatisfiable(10)},
        {"empty suffix", "/digits.txt", range("bytes=-0"), Unsatisfiable(10)},
        {"last before first is ignored", "/digits.txt", range("bytes=3-1"), whole},
        {"not a number", "/digits.txt", range("bytes=a-b"), whole},
        {"blank inside a range", "/digits.txt", range("bytes=0 -1"), whole},
        {"negative first position", "/digits.txt", range("bytes=--1"), whole},
        {"no range at all", "/digits.txt", range("bytes="), whole},
        {"dash alone", "/digits.txt", range("bytes=-"), whole},
        {"no equals sign", "/digits.txt", range("bytes 0-1"), whole},
        {"other unit", "/digits.txt", range("items=0-1"), whole},
        {"several ranges get the whole file", "/digits.txt", range("bytes=0-1,4-5"), whole},
        {"any range of an empty file is ignored", "/empty.txt", range("bytes=0-"),
         FileHead("text/plain", 0)},
    });
}

TEST_F(RangesTest, IfRangeLetsTheRangeThroughOnlyForTheSameVersion)
{
    const std::string whole = FileHead("text/plain", 10) + kDigits;
    const std::string part = PartHead("text/plain", 2, 3, 10) + "23";
    // This is the file's real tag. Only that strong tag or the file's own date lets the range
    // through; a weak tag, another date or a non-date gives the whole file, even when the range
    // could not be satisfied.
    const std::string tag = FileTagOf(m_root.Path() + "/digits.txt");
    const auto withIfRange = [](const std::string& value) {
        return "Range: bytes=2-3\r\nIf-Range: " + value + "\r\n";
    };
    RunTable({
        {"its entity tag", "/digits.txt", withIfRange(tag), part},
        {"its date", "/digits.txt", withIfRange(kFileTimeText), part},
        {"another entity tag", "/digits.txt", withIfRange("\"other\""), whole},
        {"its tag marked weak", "/digits.txt", withIfRange("W/" + tag), whole},
        {"an earlier date", "/digits.txt", withIfRange("Thu, 04 Mar 2021 05:06:06 GMT"), whole},
        {"a later date", "/digits.txt", withIfRange("Thu, 04 Mar 2021 05:06:08 GMT"), whole},
        {"not a date", "/digits.txt", withIfRange("yesterday"), whole},
        {"unsatisfiable behind a failing If-Range", "/digits.txt",
         "Range: bytes=50-\r\nIf-Range: \"other\"\r\n", whole},
    });
}

// Parts of files past the size that is read into memory: from the kernel's
// copy (from 64 KiB) and streamed (past 4 MiB), at offsets not on a page.
TEST_F(RangesTest, PartsOfLargeFiles)
{
    // The added 5 keeps the second size off a page multiple, and the offsets 65537 and 4097 lie
    // one byte past a boundary.
    for (const std::size_t size : {std::size_t(200 * 1024), std::size_t(4 * 1024 * 1024 + 5)})
    {
        const std::string content = Pattern(size);
        // The second size overwrites the first file.
        m_root.Write("large.bin", content);
        const auto part = [&](std::size_t first, std::size_t last) {
            return PartHead("application/octet-stream", first, last, size) +
                   content.substr(first, last - first + 1);
        };
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        RunTable({
            {"a middle part", "/large.bin", "Range: bytes=65537-131072\r\n", part(65537, 131072)},
            {"the last bytes", "/large.bin", "Range: bytes=-1000\r\n", part(size - 1000, size - 1)},
            {"from a position to the end", "/large.bin", "Range: bytes=4097-\r\n",
             part(4097, size - 1)},
            {"whole", "/large.bin", "", FileHead("application/octet-stream", size) + content},
        });
    }
}

TEST_F(RangesTest, RangeIsIgnoredForPost)
{
    // A POST ignores Range and gets the whole file.
    EXPECT_EQ(
        Exchange(
            "POST /digits.txt HTTP/1.1\r\nHost: localhost\r\ncontent-length: 0\r\nRange: bytes=0-1\r\n\r\n"),
        FileHead("text/plain", 10) + kDigits);
}

TEST_F(RangesTest, LogShowsPartsAndRefusals)
{
    const std::string partHead = PartHead("text/plain", 1, 2, 10);
    // At the basic level only request lines and status lines are logged, the 416 included.
    Exchange(Request("GET", "/digits.txt", "Range: bytes=1-2\r\n"), LogBasic);
    Exchange(Request("GET", "/digits.txt", "Range: bytes=20-\r\n"), LogBasic);
    EXPECT_EQ(m_log.WaitForEntries(4),
              "[STAMP] GET /digits.txt HTTP/1.1\n[STAMP] HTTP/1.1 206 Partial Content\n"
              "[STAMP] GET /digits.txt HTTP/1.1\n[STAMP] HTTP/1.1 416 Range Not Satisfiable\n");

    LogCollector full;
    // At full-content level the part's entry holds its head and its two bytes "12". At full level
    // the 416 entry still holds its text body.
    Exchange(Request("GET", "/digits.txt", "Range: bytes=1-2\r\n"), LogFullContent, full.Log());
    Exchange(Request("GET", "/digits.txt", "Range: bytes=20-\r\n"), LogFull, full.Log());
    EXPECT_EQ(
        full.WaitForEntries(4),
        "[STAMP] GET /digits.txt HTTP/1.1\nHost: localhost\r\nRange: bytes=1-2\r\n\n[STAMP] " +
            partHead +
            "12\n"
            "[STAMP] GET /digits.txt HTTP/1.1\nHost: localhost\r\nRange: bytes=20-\r\n\n[STAMP] " +
            Unsatisfiable(10) + "\n");
}
