// The request log at each level: what a worker posts for a request, with
// the time stamps masked as "[STAMP] ".
#include <sys/socket.h>
#include <unistd.h>

#include "log/log_entries.h"
#include "worker_fixture.h"

namespace
{
// The NUL and the bytes after it reach the client but not the log, which shows kHelloText.
const std::string kHello("Hello\0hidden", 12);
const std::string kHelloText = "Hello";
const std::string kPage = "<p>page</p>\n";

// CountStamps of expectedLog tells LogOf how many entries to wait for; for example, "Basic: file"
// has 2.
struct LogCase
{
    const char* name;
    int level;
    std::string request;
    std::string expectedLog;
};

class LogTest : public WorkerTest
{
protected:
    // Writes the three files every case requests.
    void SetUp() override
    {
        m_root.Write("hello.txt", kHello);
        m_root.Write("page.html", kPage);
        m_root.Write("img.gif", "GIF89a");
    }
};
} // namespace

// Each case is followed by a request at "Basic" on the same log, so the
// check also shows that nothing else arrived (at "None": nothing at all).
TEST_F(LogTest, EntriesAtEachLevel)
{
    const std::string get = "GET /page.html?q=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string getRequestEntry = "[STAMP] GET /page.html?q=1 HTTP/1.1\n";
    const std::string headers = "Host: localhost\r\n";
    const std::string pageHead = FileHead("text/html", kPage.size());
    // sizeof minus 1 drops the array's own terminator. The body is then exactly the 7 bytes "a=1",
    // NUL, "b=2", matching Content-Length.
    const char postBytes[] =
        "POST /img.gif HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n\r\na=1\0b=2";
    const std::string postRaw(postBytes, sizeof postBytes - 1);

    // Basic logs the request line and status. A request with no valid request line gives only the
    // status. Full adds the raw header lines, the request body cut at its first NUL (empty for
    // GET, hence the blank line), and the response head. Full content also logs text responses. A
    // 405 has no body line after the headers.
    const std::vector<LogCase> cases = {
        {"None: file", LogNone, get, ""},
        {"None: failure", LogNone, "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n", ""},
        {"Basic: file", LogBasic, get, getRequestEntry + "[STAMP] HTTP/1.1 200 OK\n"},
        {"Basic: missing file", LogBasic, "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /nothing HTTP/1.1\n[STAMP] HTTP/1.1 404 Not found: /nothing\n"},
        {"Basic: failure before the request line", LogBasic, "GARBAGE\r\n\r\n",
         "[STAMP] HTTP/1.1 400 Bad Request\n"},
        {"Basic: header without colon", LogBasic, "GET / HTTP/1.1\r\nbroken\r\n\r\n",
         "[STAMP] GET / HTTP/1.1\n[STAMP] HTTP/1.1 400 Bad Request\n"},
        {"Full: file", LogFull, get,
         getRequestEntry + headers + "\n[STAMP] " + pageHead + "Content not logged...\n\n"},
        {"Full: 405 has no body entry", LogFull,
         "DELETE /page.html HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] DELETE /page.html HTTP/1.1\n" + headers + "[STAMP] " +
             Status(405, "Method Not Allowed") + "\n"},
        {"Full: POST body up to its NUL", LogFull, postRaw,
         "[STAMP] POST /img.gif HTTP/1.1\nHost: localhost\r\nContent-Length: 7\r\na=1\n[STAMP] " +
             FileHead("image/gif", 6) + "Content not logged...\n\n"},
        {"Full: the host line alone", LogFull, "GET /page.html HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /page.html HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + pageHead +
             "Content not logged...\n\n"},
        {"Full content: text file", LogFullContent, get,
         getRequestEntry + headers + "\n[STAMP] " + pageHead + kPage + "\n"},
        {"Full content: text up to the first NUL", LogFullContent,
         "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /hello.txt HTTP/1.1\nHost: localhost\r\n\n[STAMP] " +
             FileHead("text/plain", kHello.size()) + kHelloText + "\n"},
        {"Full content: image not logged", LogFullContent,
         "GET /img.gif HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /img.gif HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + FileHead("image/gif", 6) +
             "Content not logged...\n\n"},
        {"Full content: status answer", LogFullContent,
         "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /nothing HTTP/1.1\nHost: localhost\r\n\n[STAMP] " +
             Status(404, "Not found: /nothing") + "\n"},
    };
    for (const LogCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogOf(c.request, c.level, CountStamps(c.expectedLog)),
                  c.expectedLog + kSentinelLog);
    }
}

TEST_F(LogTest, LoggingNeverAltersWhatIsSent)
{
    // Full content logging must not change the bytes sent: the NUL and the hidden tail both reach
    // the client.
    EXPECT_EQ(Exchange("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", LogFullContent),
              FileHead("text/plain", kHello.size()) + kHello);
}

TEST_F(LogTest, RawBytesPassThroughUnchanged)
{
    // The name, query and header value are not valid UTF-8. The log must hold them byte for byte.
    m_root.Write("caf\xe9.txt", "x");
    LogCollector collector;
    Exchange("GET /caf\xe9.txt?\xff HTTP/1.1\r\nHost: localhost\r\nX-Name: \xc3\x28\r\n\r\n",
             LogFull, collector.Log());
    EXPECT_EQ(
        collector.WaitForEntries(2),
        "[STAMP] GET /caf\xe9.txt?\xff HTTP/1.1\nHost: localhost\r\nX-Name: \xc3\x28\r\n\n[STAMP] " +
            FileHead("text/plain", 1) + "Content not logged...\n\n");
}

// A large text body, sent or received, shows only its first kMaxLoggedBody
// bytes in the log (long lines: the line limit is not reached) with a line
// on the rest; the client still gets every byte.
TEST_F(LogTest, LargeBodiesAreCutInTheLogOnly)
{
    std::string big;
    for (int line = 0; big.size() < 3 * 1024 * 1024; ++line)
        big += "line " + std::to_string(line) + " " + std::string(90, 'x') + "\n";
    m_root.Write("big.txt", big);
    // The note counts every byte past kMaxLoggedBody, with digits grouped.
    const std::string cutNote = "\n[\xE2\x80\xA6 " + GroupedCount(big.size() - kMaxLoggedBody) +
                                " bytes not shown \xE2\x80\xA6]\n";
    const std::string shown = big.substr(0, kMaxLoggedBody) + cutNote;

    LogCollector getLog;
    EXPECT_EQ(
        Exchange("GET /big.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", LogFullContent, getLog.Log()),
        FileHead("text/plain", big.size()) + big);
    EXPECT_EQ(getLog.WaitForEntries(2),
              "[STAMP] GET /big.txt HTTP/1.1\nHost: localhost\r\n\n[STAMP] " +
                  FileHead("text/plain", big.size()) + shown);

    LogCollector postLog;
    const std::string post = "POST /page.html HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(big.size()) + "\r\n\r\n" + big;
    // At LogFull the received POST body is cut in the log, while the response content is not
    // logged.
    EXPECT_EQ(Exchange(post, LogFull, postLog.Log()), FileHead("text/html", kPage.size()) + kPage);
    EXPECT_EQ(postLog.WaitForEntries(2),
              "[STAMP] POST /page.html HTTP/1.1\nHost: localhost\r\nContent-Length: " +
                  std::to_string(big.size()) + "\r\n" + shown + "[STAMP] " +
                  FileHead("text/html", kPage.size()) + "Content not logged...\n\n");
}

// A connection that sends nothing asked nothing: browsers open some ahead of
// need and close them unused. It gets no answer and leaves no entry, whether
// the client closes it or the head's time runs out.
TEST_F(LogTest, AConnectionThatSendsNothingLeavesNoEntry)
{
    // Short timeouts keep the silent case from waiting long for the head.
    UseShortTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                     std::chrono::milliseconds(1000));
    m_root.Write("sentinel.txt", "");
    const std::pair<const char*, bool> cases[] = {
        {"closed by the client", true},
        {"silent until the head's time ends", false},
    };
    for (const auto& [name, clientCloses] : cases)
    {
        SCOPED_TRACE(name);
        LogCollector collector;
        const int fd = Open(LogBasic, collector.Log());
        // Half-closing sends end of input before any byte, so the worker sees a connection that
        // asked nothing.
        if (clientCloses)
            shutdown(fd, SHUT_WR);
        EXPECT_EQ(ReadToClose(fd), "");
        close(fd);
        // A sentinel request on the same log; seeing only its two entries proves the empty
        // connection added none.
        Exchange("GET /sentinel.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", LogBasic,
                 collector.Log());
        EXPECT_EQ(collector.WaitForEntries(2), kSentinelLog);
    }
}
