// Requests in, exact answers out, through a real loopback connection.
#include <sys/stat.h>

#include "worker_fixture.h"

namespace
{
// One table row: the raw request bytes sent and the exact bytes expected back.
struct Case
{
    const char* name;
    std::string request;
    std::string expected;
};

// A minimal HTTP/1.1 request with a Host line and no body; for example, Get("/a", "HEAD") gives
// "HEAD /a HTTP/1.1\r\nHost: localhost\r\n\r\n".
std::string Get(const std::string& target, const std::string& method = "GET")
{
    return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

const std::string kHello = "Hello, world!\n";
const std::string kPage = "<html><body>home</body></html>\n";
// Built with an explicit length of 10, so the trailing NUL bytes stay in the string; constructing
// from the bare literal would stop at the first NUL.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0", 10);

class ResponsesTest : public WorkerTest
{
protected:
    // Each test gets a root holding files with mixed-case extensions, no extension, a leading dot,
    // a script, a nested folder, an empty folder, a named pipe, and a name with a byte outside
    // UTF-8.
    void SetUp() override
    {
        m_root.Write("hello.txt", kHello);
        m_root.Write("index.html", kPage);
        m_root.Write("a b.html", kPage);
        m_root.Write("empty.txt", "");
        m_root.Write("img.png", kPng);
        m_root.Write("photo.JPG", "jpg");
        m_root.Write("photo.jpeg", "jpeg");
        m_root.Write("noext", "bytes");
        m_root.Write(".hidden", "dot");
        m_root.Write("Script.PHP", "<?php echo 1;");
        m_root.Write("sub/inner.css", "p{}");
        m_root.MakeFolder("empty-dir");
        // Opening a named pipe for reading waits for a writer, unless told not to.
        mkfifo((m_root.Path() + "/pipe.txt").c_str(), 0644);
        // The name holds the raw byte, so both the percent-escaped and the raw form of the request
        // can find the file.
        m_root.Write(std::string("caf\xe9.txt"), "latin-1 name");
    }

    // Sends each request through Exchange and compares the whole answer; SCOPED_TRACE names the
    // row that failed.
    void RunTable(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Exchange(c.request), c.expected);
        }
    }
};
} // namespace

// The content type comes from the extension in any letter case, and a file with no extension is
// application/octet-stream. HEAD gets the same head with no body, and a POST body is read before
// the file is sent. Only the first ? cuts the target. A blank inside the target ends it, so "rest"
// is read as the protocol and the head is refused with a closing 400.
TEST_F(ResponsesTest, FilesAndTheirContentTypes)
{
    RunTable({
        {"text file", Get("/hello.txt"), FileHead("text/plain", kHello.size()) + kHello},
        {"HEAD sends the head alone", Get("/hello.txt", "HEAD"),
         FileHead("text/plain", kHello.size())},
        {"POST to a file reads the body, sends the file",
         "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\ncontent-length: 3\r\n\r\nabc",
         FileHead("text/plain", kHello.size()) + kHello},
        {"default document for /", Get("/"), FileHead("text/html", kPage.size()) + kPage},
        {"binary content byte for byte", Get("/img.png"),
         FileHead("image/png", kPng.size()) + kPng},
        {"extension in capitals", Get("/photo.JPG"), FileHead("image/jpeg", 3) + "jpg"},
        {"jpeg from the system's database", Get("/photo.jpeg"), FileHead("image/jpeg", 4) + "jpeg"},
        {"no extension", Get("/noext"), FileHead("application/octet-stream", 5) + "bytes"},
        {"a name that starts with a dot is not served", Get("/.hidden"),
         Status(404, "Not found: /.hidden")},
        {"script extension in other letter case runs", Get("/Script.PHP"),
         ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, "1")},
        {"file in a folder", Get("/sub/inner.css"), FileHead("text/css", 3) + "p{}"},
        {"empty file is 200 with length 0", Get("/empty.txt"), FileHead("text/plain", 0)},
        {"query is cut at the first ?", Get("/hello.txt?a=1?b=2"),
         FileHead("text/plain", kHello.size()) + kHello},
        {"target ending in ?", Get("/hello.txt?"), FileHead("text/plain", kHello.size()) + kHello},
        {"blank inside the target ends it; the rest is no protocol",
         "GET /hello.txt rest HTTP/1.1\r\nHost: localhost\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"no header lines", "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         FileHead("text/plain", kHello.size()) + kHello},
        {".. that stays inside", Get("/sub/../hello.txt"),
         FileHead("text/plain", kHello.size()) + kHello},
    });
}

// The path is decoded exactly once, after the query is cut: %2520 becomes %20 and not a blank, and
// %3F becomes a literal ? in the name. Escaped dots and slashes are judged decoded, so they get a
// 404 naming the decoded path. Malformed, truncated and NUL escapes give a 400 that keeps the
// connection open.
TEST_F(ResponsesTest, PercentEscapesAreDecodedOnce)
{
    RunTable({
        {"escaped blank", Get("/a%20b.html"), FileHead("text/html", kPage.size()) + kPage},
        {"escaped letters", Get("/%68ello.txt"), FileHead("text/plain", kHello.size()) + kHello},
        {"escape of a non-UTF-8 byte", Get("/caf%E9.txt"),
         FileHead("text/plain", 12) + "latin-1 name"},
        {"raw non-UTF-8 byte", Get("/caf\xe9.txt"), FileHead("text/plain", 12) + "latin-1 name"},
        {"decoded once only", Get("/a%2520b.html"), Status(404, "Not found: /a%20b.html")},
        {"query stays encoded and is cut first", Get("/hello.txt?x=%zz"),
         FileHead("text/plain", kHello.size()) + kHello},
        {"escaped ? is part of the path", Get("/hello.txt%3F"),
         Status(404, "Not found: /hello.txt?")},
        {"escaped dots climb: judged decoded", Get("/%2e%2e/hello.txt"),
         Status(404, "Not found: /../hello.txt")},
        {"escaped slash climbs", Get("/sub%2f..%2f..%2fetc"),
         Status(404, "Not found: /sub/../../etc")},
        {"malformed escape", Get("/hello%zz.txt"), Status(400, "Bad Request")},
        {"truncated escape", Get("/hello.txt%4"), Status(400, "Bad Request")},
        {"escaped NUL", Get("/hello.txt%00.png"), Status(400, "Bad Request")},
    });
}

// Methods match case-sensitively, so "get" and "PUT" get a 405 that keeps the connection.
// Malformed request and header lines get a closing 400. The NUL case gives an explicit length of
// 52 so the NUL and the bytes after it are sent.
TEST_F(ResponsesTest, NotFoundAndRefused)
{
    // The request for this 4000-byte path stays under the 5000-byte head limit, and the 404 quotes
    // the path whole.
    const std::string longPath = "/" + std::string(4000, 'a');
    RunTable({
        {"missing file", Get("/missing.txt"), Status(404, "Not found: /missing.txt")},
        {"HEAD of a missing file has no body", Get("/missing.txt", "HEAD"),
         Status(404, "Not found: /missing.txt")
             .substr(0, Status(404, "Not found: /missing.txt").find("\r\n\r\n") + 4)},
        {"folder without a trailing slash", Get("/sub"), Status(404, "Not found: /sub")},
        {"named pipe", Get("/pipe.txt"), Status(404, "Not found: /pipe.txt")},
        {"folder without its default document", Get("/empty-dir/"),
         Status(404, "Not found: /empty-dir/index.html")},
        {"file path with more segments", Get("/hello.txt/more"),
         Status(404, "Not found: /hello.txt/more")},
        {"climbing above the root", Get("/../hello.txt"), Status(404, "Not found: /../hello.txt")},
        {"climbing with backslashes", Get("/sub\\..\\..\\x"),
         Status(404, "Not found: /sub\\..\\..\\x")},
        {"long path sent whole", Get(longPath), Status(404, "Not found: " + longPath)},
        {"lower-case method", Get("/hello.txt", "get"), Status(405, "Method Not Allowed")},
        {"other method", Get("/hello.txt", "PUT"), Status(405, "Method Not Allowed")},
        {"asterisk target", Get("*", "OPTIONS"), ClosingStatus(400, "Bad Request")},
        {"absolute target", Get("http://localhost/hello.txt"), ClosingStatus(400, "Bad Request")},
        {"no second blank", "GET /hello.txt\r\n\r\n", ClosingStatus(400, "Bad Request")},
        {"no blank at all", "GARBAGE\r\n\r\n", ClosingStatus(400, "Bad Request")},
        {"header line without colon", "GET /hello.txt HTTP/1.1\r\nHost localhost\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"NUL in the head",
         std::string("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nX: a\0b\r\n\r\n", 52),
         ClosingStatus(400, "Bad Request")},
    });
}

// Body framing is checked before the file is served. A POST needs a decimal Content-Length. Values
// over the limit, such as 67108865, and values too large for 64 bits give a closing 413. A 405 is
// chosen before any body is read and closes. Content-Length 0 is served normally.
TEST_F(ResponsesTest, RequestBodies)
{
    RunTable({
        {"POST without content-length", "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"content-length not a number",
         "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12x\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"negative content-length",
         "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"content-length over the limit",
         "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108865\r\n\r\n",
         ClosingStatus(413, "Request Entity Too Large")},
        {"content-length beyond 64 bits",
         "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         ClosingStatus(413, "Request Entity Too Large")},
        {"405 comes before the body is read, which closes",
         "PUT /hello.txt HTTP/1.1\r\nHost: localhost\r\ncontent-length: 99999999999\r\n\r\n",
         ClosingStatus(405, "Method Not Allowed")},
        {"empty body", "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
         FileHead("text/plain", kHello.size()) + kHello},
    });
}

// The head may be at most 5000 bytes, counting its final empty line: exactly 5000 is served, and
// 5001 is refused with a closing 400.
TEST_F(ResponsesTest, HeadSizeLimit)
{
    // Padding header so that the head, up to and including its blank line,
    // is exactly `size` bytes.
    const auto headOfSize = [](std::size_t size) {
        const std::string start = "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nX: ";
        // Takes away the 45-byte prefix and the 4 bytes of the final CRLF pair, so for size 5000
        // the padding is 4951 x's.
        return start + std::string(size - start.size() - 4, 'x') + "\r\n\r\n";
    };
    EXPECT_EQ(Exchange(headOfSize(5000)), FileHead("text/plain", kHello.size()) + kHello);
    EXPECT_EQ(Exchange(headOfSize(5001)), ClosingStatus(400, "Bad Request"));
    EXPECT_EQ(Exchange(headOfSize(20000)), ClosingStatus(400, "Bad Request"));
}

// Routing hands a script over with the path info cut off; a path info that
// climbs stays path info and never names a file.
TEST_F(ResponsesTest, ScriptPathsReachTheDispatch)
{
    // The script prints SCRIPT_NAME and PATH_INFO separated by |, so the answer shows where
    // routing cut the path.
    m_root.Write("app/s.php", "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'];");
    const auto page = [](const std::string& body) {
        return ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, body);
    };
    // The query after ? reaches neither variable.
    EXPECT_EQ(Exchange(Get("/app/s.php/extra/info?q=1")), page("/app/s.php|/extra/info"));
    // The climbing path info reaches the script unchanged instead of naming a file outside the
    // root.
    EXPECT_EQ(Exchange(Get("/app/s.php/../../../x")), page("/app/s.php|/../../../x"));
    // A script that does not exist gives a 404 naming the whole path, path info included.
    EXPECT_EQ(Exchange(Get("/app/t.php/x")), Status(404, "Not found: /app/t.php/x"));
    // A folder named like a script is a folder: its default document, its
    // scripts with their path info.
    m_root.Write("d.php/index.html", "<p>in</p>");
    m_root.Write("d.php/s.php", "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'];");
    // d.php is a folder, so /d.php/ serves its index.html, and /d.php/s.php/x runs the script
    // inside it with /x as path info.
    EXPECT_EQ(Exchange(Get("/d.php/")), FileHead("text/html", 9) + "<p>in</p>");
    EXPECT_EQ(Exchange(Get("/d.php/s.php/x")), page("/d.php/s.php|/x"));
}
