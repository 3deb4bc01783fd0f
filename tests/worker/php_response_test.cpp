// A script's output split into header text and body, and the response made
// from them, on bytes only.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/response.h"
#include "serve/script_answer.h"

namespace
{
// One row of the split table: the raw output, whether a separator should be found, and the two
// halves expected when one is.
struct SplitCase
{
    const char* name;
    std::string output;
    bool found;
    std::string headerText;
    std::string body;
};

struct HeadCase
{
    const char* name;
    std::string headerText;
    // The expected head stops before the server's lines, because every case passes a body length
    // of 5 and the loop appends kSuffix5.
    std::string expectedHead; // before the server's own lines
};

// These lines close every head built with a body length of 5: the server line, the length taken
// from the number passed rather than from the header text, and the blank line.
const std::string kSuffix5 = "server: quorvel-2.0/PHP\r\ncontent-length: 5\r\n\r\n";
} // namespace

TEST(ScriptOutputTest, SplitsAtTheFirstSeparatorOfTheList)
{
    // CRLF CRLF is searched across the whole output before the other separators, so in the second
    // row it wins over an earlier "\n\n", which stays in the header text. Rows with a NUL give
    // their length, since a char literal stops at the first NUL: 4 for "A: 1", 4 for the separator
    // and 6 for the body make 14. The NUL row expects no separator, because the search does not
    // pass a NUL. A line end at the very start counts as the separator, which gives an empty
    // header text.
    const std::vector<SplitCase> cases = {
        {"CRLF blank line", "A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", true, "A: 1\r\nB: 2",
         "body\r\n\r\nmore"},
        {"CRLF wins over an earlier LF pair", "A: 1\n\nx\r\n\r\nbody", true, "A: 1\n\nx", "body"},
        {"LF CR LF CR", "A: 1\n\r\n\rbody", true, "A: 1", "body"},
        {"bare LF pair", "A: 1\n\nbody\r\r", true, "A: 1", "body\r\r"},
        {"bare CR pair", "A: 1\r\rbody", true, "A: 1", "body"},
        {"empty body", "A: 1\r\n\r\n", true, "A: 1", ""},
        {"binary body after the head", std::string("A: 1\r\n\r\n\0\xff\r\n\r\n", 14), true, "A: 1",
         std::string("\0\xff\r\n\r\n", 6)},
        {"no header lines: the output starts with the line end", "\r\na\n\nb", true, "", "a\n\nb"},
        {"no header lines and no body", "\r\n", true, "", ""},
        {"separator only after a NUL", std::string("A: 1\0\r\n\r\nbody", 13), false, "", ""},
        {"no separator", "A: 1\r\nbody", false, "", ""},
        {"empty output", "", false, "", ""},
    };
    for (const SplitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string_view headerText;
        std::string_view body;
        // The halves are views, compared while c.output still lives.
        const bool found = SplitScriptOutput(c.output, headerText, body);
        EXPECT_EQ(found, c.found);
        // A row without a separator gives no halves to compare, and a mismatch in found has
        // already failed the line above.
        if (!found || !c.found)
            continue;
        EXPECT_EQ(headerText, c.headerText);
        EXPECT_EQ(body, c.body);
    }
}

TEST(ScriptOutputTest, HeadFromHeaderText)
{
    // 6000 bytes make a single header line longer than the receive buffer named in its row.
    const std::string longValue(6000, 'v');
    const std::vector<HeadCase> cases = {
        {"default status line", "Content-type: text/html",
         "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n"},
        {"text copied unchanged, % included", "Set-Cookie: a=%d%s%n%%; path=/\r\nX:  two  blanks ",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=%d%s%n%%; path=/\r\nX:  two  blanks \r\n"},
        {"no header lines", "", "HTTP/1.1 200 OK\r\n"},
        {"script's own status line", "HTTP/1.0 404 Gone Away\r\nA: 1",
         "HTTP/1.0 404 Gone Away\r\nA: 1\r\n"},
        {"HTTP/ only in exact letter case", "http/1.1 404 X\r\nA: 1",
         "HTTP/1.1 200 OK\r\nhttp/1.1 404 X\r\nA: 1\r\n"},
        {"Status line becomes the status line", "Status: 302 Moved Temporarily\r\nLocation: /x",
         "HTTP/1.1 302 Moved Temporarily\r\nLocation: /x\r\n"},
        {"Status line alone", "Status: 404 Not Found", "HTTP/1.1 404 Not Found\r\n"},
        {"Status name in any letter case, among other lines",
         "A: 1\r\nsTaTuS:418   I'm a teapot \r\nB: 2",
         "HTTP/1.1 418 I'm a teapot\r\nA: 1\r\nB: 2\r\n"},
        {"Status without a phrase", "Status: 599\r\nA: 1", "HTTP/1.1 599 \r\nA: 1\r\n"},
        {"the first Status line counts", "Status: 301 Moved Permanently\r\nStatus: 404 Not Found",
         "HTTP/1.1 301 Moved Permanently\r\nStatus: 404 Not Found\r\n"},
        {"Status without a code is an ordinary line", "Status: soon\r\nA: 1",
         "HTTP/1.1 200 OK\r\nStatus: soon\r\nA: 1\r\n"},
        {"Status with a four-digit code is an ordinary line", "Status: 3020 X",
         "HTTP/1.1 200 OK\r\nStatus: 3020 X\r\n"},
        {"Status-Foo is not Status", "Status-Foo: 302 X",
         "HTTP/1.1 200 OK\r\nStatus-Foo: 302 X\r\n"},
        {"Status is not looked for after an HTTP/ line",
         "HTTP/1.1 201 Created\r\nStatus: 404 Not Found",
         "HTTP/1.1 201 Created\r\nStatus: 404 Not Found\r\n"},
        {"bare line ends become CRLF, empty lines dropped", "A: 1\nB: 2\r\rC: 3\r",
         "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n"},
        {"the script's own length left out, in any letter case",
         "Content-Length: 99\r\nA: 1\r\ncontent-LENGTH : 5\r\nContent-Length-X: 1",
         "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length-X: 1\r\n"},
        {"longer than the receive buffer", "X-Long: " + longValue,
         "HTTP/1.1 200 OK\r\nX-Long: " + longValue + "\r\n"},
    };
    for (const HeadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteHead(ScriptHeadResponse(c.headerText, 5)), c.expectedHead + kSuffix5);
    }
}

TEST(ScriptOutputTest, ContentLengthIsTheBodyLength)
{
    // The length line is written from the number passed: 0 gives "content-length: 0", and
    // 5000000000, past 32 bits, is written in full.
    EXPECT_EQ(WriteHead(ScriptHeadResponse("A: 1", 0)),
              "HTTP/1.1 200 OK\r\nA: 1\r\nserver: quorvel-2.0/PHP\r\ncontent-length: 0\r\n\r\n");
    EXPECT_EQ(
        WriteHead(ScriptHeadResponse("A: 1", 5000000000ull)),
        "HTTP/1.1 200 OK\r\nA: 1\r\nserver: quorvel-2.0/PHP\r\ncontent-length: 5000000000\r\n\r\n");
}

// A streamed answer keeps the script's own length, the first one in digits,
// as the length its body is held to; a status without a body has none.
TEST(ScriptOutputTest, StreamedHeadKeepsTheScriptsOwnLength)
{
    struct Case
    {
        const char* name;
        std::string headerText;
        std::string expectedHead;
        // This is the value expected in response.body.announcedLength. nullopt stands for no
        // length at all.
        std::optional<std::uint64_t> announced;
    };
    const std::string server = "server: quorvel-2.0/PHP\r\n";
    // Unlike ScriptHeadResponse, no length line is added when the script gave none. The script's
    // own length is written in lower case. In the third row "x1" is skipped, " 7 " is trimmed to
    // 7, and the later 8 is dropped with the others. A 204 drops the script's length and announces
    // none.
    const Case cases[] = {
        {"none", "A: 1", "HTTP/1.1 200 OK\r\nA: 1\r\n" + server + "\r\n", std::nullopt},
        {"own length", "Content-Length: 10\r\nA: 1",
         "HTTP/1.1 200 OK\r\nA: 1\r\n" + server + "content-length: 10\r\n\r\n", 10},
        {"the first one in digits",
         "content-length: x1\r\nContent-Length :  7 \r\nContent-Length: 8",
         "HTTP/1.1 200 OK\r\n" + server + "content-length: 7\r\n\r\n", 7},
        {"204 has none", "Status: 204 No Content\r\nContent-Length: 10",
         "HTTP/1.1 204 No Content\r\n" + server + "\r\n", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Response response = ScriptStreamHeadResponse(c.headerText);
        EXPECT_EQ(WriteHead(response), c.expectedHead);
        EXPECT_EQ(response.body.announcedLength, c.announced);
    }
}

TEST(ScriptOutputTest, OutputBecomesTheResponse)
{
    const Response page = ScriptOutputResponse(ScriptRun::Ran, "A: 1\r\n\r\nbody");
    // The body is everything after the separator, "body", so the length line reads 4.
    EXPECT_EQ(WriteHead(page),
              "HTTP/1.1 200 OK\r\nA: 1\r\nserver: quorvel-2.0/PHP\r\ncontent-length: 4\r\n\r\n");
    EXPECT_EQ(page.body.bytes, "body");
    EXPECT_TRUE(page.carriesContent);
    // A Status line sets the Response's numeric status, not only the text of its head.
    EXPECT_EQ(ScriptOutputResponse(ScriptRun::Ran, "Status: 404 Gone\r\n\r\n").status, 404);

    struct Case
    {
        const char* name;
        ScriptRun run;
        std::string output;
        int status;
        std::string reason;
    };
    // Each failure gives a fixed status with its reason as the body and carries no content,
    // whatever the output. A Failed run is 511 even when its output is well formed, and output
    // with no separator counts as no headers.
    const Case failures[] = {
        {"script failed", ScriptRun::Failed, "A: 1\r\n\r\nx", 511, "Something bad happened"},
        {"out of memory", ScriptRun::OutOfMemory, "", 500, "Server Error"},
        {"no header lines", ScriptRun::Ran, "just text", 500, "Server Error - No headers returned"},
    };
    for (const Case& c : failures)
    {
        SCOPED_TRACE(c.name);
        const Response answer = ScriptOutputResponse(c.run, c.output);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.bytes, c.reason);
        EXPECT_FALSE(answer.carriesContent);
    }
}
