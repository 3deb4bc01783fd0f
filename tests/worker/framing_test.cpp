// How the worker finds where each request ends: lengths, chunked bodies,
// line ends, header names, expectations. Whatever could let one request's
// bytes be read as the next is refused, and the connection closed.
#include "worker_fixture.h"

#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// Six bytes with its newline, hence the content-length 6 in Next().
const std::string kSmall = "small\n";
// The script prints the CONTENT_LENGTH it was given, a space, then the body it read. For a chunked
// body this shows the length the worker worked out, so "hello" in one or two chunks gives "5
// hello".
const std::string kEchoScript =
    "<?php echo $_SERVER['CONTENT_LENGTH'], ' ', file_get_contents('php://input');";
// Sent after each case's request: answered only when the case's request
// left the connection open, and its bytes were never taken for a body.
const std::string kNext = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

class FramingTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        m_root.Write("echo.php", kEchoScript);
    }

    static std::string Echo(const std::string& text)
    {
        return ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, text);
    }

    // The answer to kNext, which asks for the connection to close.
    static std::string Next()
    {
        return WithConnectionLine(FileHead("text/plain", 6) + kSmall, "close");
    }
};

// One request and all it should bring back over one connection, Next()'s answer included when the
// request leaves the connection open.
struct Case
{
    const char* name;
    std::string request;
    std::string expected;
};

// Each header line passed in must end in CRLF; the blank line ending the head is added here.
std::string Post(const std::string& headers, const std::string& body)
{
    return "POST /echo.php HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n" + body;
}
} // namespace

TEST_F(FramingTest, EachRuleOverOneConnection)
{
    // A 400 that closes the connection, so kNext goes unanswered and this is the whole expected
    // text.
    const std::string bad = ClosingStatus(400, "Bad Request");
    // Bare line feeds are accepted while a lone CR is refused. The chunk size "4000001" is hex:
    // 67108865, the same length as the 413 case in ContinueBeforeTheBody.
    const Case cases[] = {
        {"length", Post("Content-Length: 5\r\n", "hello"), Echo("5 hello") + Next()},
        {"equal lengths", Post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"),
         Echo("5 hello") + Next()},
        {"lengths that differ", Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), bad},
        {"signed length", Post("Content-Length: +5\r\n", "hello"), bad},
        {"length list", Post("Content-Length: 5, 5\r\n", "hello"), bad},
        {"length on a GET is framing too",
         "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n", bad},
        {"blank before the colon", Post("Content-Length : 5\r\n", "hello"), bad},
        {"tab before the colon", Post("Content-Length\t: 5\r\n", "hello"), bad},
        {"control character in a name", Post("X\x01Y: 1\r\nContent-Length: 5\r\n", "hello"), bad},
        {"obsolete folding", Post("Content-Length: 5\r\nX: a\r\n b\r\n", "hello"), bad},
        {"CR without LF in the request line", "GET /small.txt HTTP/1.1\rX\r\n\r\n", bad},
        {"CR without LF in a header",
         "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nX: a\rb\r\n\r\n", bad},
        {"bare line feeds", "GET /small.txt HTTP/1.1\nHost: localhost\n\n",
         FileHead("text/plain", 6) + kSmall + Next()},
        {"chunked", Post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
         Echo("5 hello") + Next()},
        {"chunked with extensions and trailers",
         Post("Transfer-Encoding: Chunked\r\n", "2;a=b\r\nhe\r\n3\r\nllo\r\n0\r\nT: 1\r\n\r\n"),
         Echo("5 hello") + Next()},
        {"chunked, empty", Post("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"),
         Echo("0 ") + Next()},
        {"chunked and a length",
         Post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "5\r\nhello\r\n0\r\n\r\n"),
         bad},
        {"chunked, malformed", Post("Transfer-Encoding: chunked\r\n", "5\r\nhello!\r\n0\r\n\r\n"),
         bad},
        {"chunked beyond the body limit", Post("Transfer-Encoding: chunked\r\n", "4000001\r\n"),
         ClosingStatus(413, "Request Entity Too Large")},
        {"other coding", Post("Transfer-Encoding: gzip\r\n", "x"),
         ClosingStatus(501, "Not Implemented")},
        {"coding before chunked", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
         ClosingStatus(501, "Not Implemented")},
        {"unknown expectation", Post("Expect: 200-ok\r\nContent-Length: 5\r\n", "hello"),
         ClosingStatus(417, "Expectation Failed")},
        {"100-continue with the body already sent",
         Post("Expect: 100-continue\r\nContent-Length: 5\r\n", "hello"), Echo("5 hello") + Next()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Request and kNext go out together. In "lengths that differ" a worker taking length 5
        // would leave "!" to be read as the start of the next request; the expected text is the
        // 400 alone.
        EXPECT_EQ(Exchange(c.request + kNext), c.expected);
    }
}

// However a chunked body is cut on its way, the script sees the same body.
TEST_F(FramingTest, ChunkedBodySplitAtEveryByte)
{
    // A 4-byte chunk with an extension, a 1-byte chunk holding "\n", then a trailer: five body
    // bytes, "abcd\n".
    const std::string request =
        "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n"
        "4;x=1\r\nabcd\r\n1\r\n\n\r\n0\r\nTrailer: t\r\n\r\n";
    const std::string expected = WithConnectionLine(Echo("5 abcd\n"), "close");
    // The index just past the blank line that ends the head.
    const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
    // Cuts begin two bytes before the body, so the CRLF that ends the head is split too. Each cut
    // sends the request as two separate pieces.
    for (std::size_t cut = bodyStart - 2; cut < request.size(); ++cut)
        EXPECT_EQ(ExchangePieces({request.substr(0, cut), request.substr(cut)}, LogNone, 2ms),
                  expected)
            << "split at byte " << cut;
}

// "100 Continue" comes before the body is read, only when a body is
// awaited; an answer already known comes at once instead.
TEST_F(FramingTest, ContinueBeforeTheBody)
{
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    struct ExpectCase
    {
        const char* name;
        std::string head;
        std::string body;
        std::string answer;
    };
    // Cases whose answer is known from the head alone have an empty body. The worker must answer
    // and close without waiting for bytes the client never sends.
    const ExpectCase cases[] = {
        {"length", Post("Expect: 100-continue\r\nContent-Length: 5\r\n", ""), "hello",
         kContinue + Echo("5 hello")},
        {"chunked", Post("Expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n", ""),
         "5\r\nhello\r\n0\r\n\r\n", kContinue + Echo("5 hello")},
        {"missing script",
         "POST /gone.php HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "", ClosingStatus(404, "Not found: /gone.php")},
        {"too large", Post("Expect: 100-continue\r\nContent-Length: 67108865\r\n", ""), "",
         ClosingStatus(413, "Request Entity Too Large")},
        {"PUT to a script",
         "PUT /echo.php HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "hello", kContinue + Echo("5 hello")},
        {"PUT to a file",
         "PUT /small.txt HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "", ClosingStatus(405, "Method Not Allowed")},
        {"PUT to a missing path",
         "PUT /gone HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "", ClosingStatus(404, "Not found: /gone")},
    };
    for (const ExpectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int fd = Open();
        SendText(fd, c.head);
        // The client sends its body only once told to.
        const std::string first = ReadBytes(fd, std::min(c.answer.size(), kContinue.size()));
        // Only an exact interim answer releases the body. Otherwise these bytes are already the
        // start of the final answer.
        if (first == kContinue)
            SendText(fd, c.body);
        // The rest of the expected length; for "length", kContinue is read first, then Echo("5
        // hello").
        std::string answer = first + ReadBytes(fd, c.answer.size() - first.size());
        EXPECT_EQ(answer, c.answer);
        // After the half-close nothing more may come before the close: no second interim answer
        // and no leftover bytes.
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(ReadToClose(fd), "");
        close(fd);
    }

    // An HTTP/1.0 client does not know the interim answer: none is sent.
    EXPECT_EQ(
        Exchange("POST /echo.php HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi"),
        WithConnectionLine(Echo("2 hi"), "close"));
}

// curl holds a body back until "100 Continue" comes, for the time given
// here; the answer comes long before that.
TEST_F(FramingTest, CurlPostsWithoutWaitingForItsExpectTimeout)
{
    const std::string body(64 * 1024, 'c');
    m_root.Write("upload.bin", body);
    const auto started = std::chrono::steady_clock::now();
    // curl sends the Expect header and would hold the body for up to 30 seconds without an interim
    // answer. The 20-second bound below shows that it did not wait that long.
    const std::string command =
        "curl -s --max-time 60 --expect100-timeout 30"
        " -H 'Expect: 100-continue' --data-binary @" +
        m_root.Path() + "/upload.bin http://127.0.0.1:" + std::to_string(m_listener.Port()) +
        "/echo.php";
    // curl runs alongside the accept below. Its output is read through the pipe until it ends.
    FILE* curl = popen(command.c_str(), "r");
    ASSERT_NE(curl, nullptr);
    m_listener.AcceptAndLaunch(m_root.Path(), LogNone, m_log.Log());
    std::string output;
    char piece[4096];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, curl)) > 0;)
        output.append(piece, n);
    // pclose gives curl's exit status; zero means it finished without error.
    EXPECT_EQ(pclose(curl), 0);
    // With -s only the echoed answer is printed: the length, a space, then the 64 KiB body.
    EXPECT_EQ(output, std::to_string(body.size()) + " " + body);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}
