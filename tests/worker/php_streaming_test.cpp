// Scripts whose output reaches the client while they run: the pieces as they
// are written, their framing for each protocol, a script's own length, the
// answers that carry no body, the log, and the memory a long answer takes.
#include "worker_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kOk = "HTTP/1.1 200 OK";
// What a script does to hand its output on now: the engine's own buffer
// (output_buffering) first, then the server's.
const std::string kFlush = "ob_flush(); flush();";
// A script that hands "hello" on, then ends with "world".
const std::string kTwoPieces = "<?php echo 'hello'; " + kFlush + " echo 'world';";
// The answer to a request after the one under test on the same connection.
const std::string kAfter = "GET /after.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";

std::string StreamedHead(const std::string& extraLines)
{
    return kOk + "\r\n" + kHtmlHeader + "server: quorvel-2.0/PHP\r\n" + extraLines + "\r\n";
}

std::string RequestFor(const std::string& target, const std::string& protocol = "HTTP/1.1",
                       const std::string& method = "GET", const std::string& lines = "")
{
    return method + " " + target + " " + protocol + "\r\nHost: localhost\r\n" + lines + "\r\n";
}

// Reads until `received` holds `text`; false when the server closed or
// went silent first.
bool ReadUntil(int fd, const std::string& text, std::string& received)
{
    char chunk[65536];
    while (received.find(text) == std::string::npos)
    {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// The peak resident memory of this process, in KiB.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class PhpStreamingTest : public WorkerTest
{
protected:
    void SetUp() override { m_root.Write("after.txt", "after"); }

    std::string After() const { return FileHead("text/plain", 5) + "after"; }
};
} // namespace

// Flushed pieces and pieces past the pool's threshold reach the client while
// the script still runs, in order; the timing is asserted loosely.
TEST_F(PhpStreamingTest, PiecesArriveWhileTheScriptRuns)
{
    m_root.Write("flushed.php", "<?php echo 'first'; " + kFlush +
                                    " usleep(500000); echo 'second'; " + kFlush +
                                    " usleep(500000); echo 'third';");
    const int fd = Open();
    const Clock::time_point start = Clock::now();
    SendText(fd, RequestFor("/flushed.php"));
    std::string received;
    ASSERT_TRUE(ReadUntil(fd, "first", received));
    const auto first = Clock::now();
    ASSERT_TRUE(ReadUntil(fd, "second", received));
    const auto second = Clock::now();
    ASSERT_TRUE(ReadUntil(fd, "0\r\n\r\n", received));
    const auto end = Clock::now();
    close(fd);
    EXPECT_EQ(received, StreamedHead("transfer-encoding: chunked\r\n") +
                            "5\r\nfirst\r\n6\r\nsecond\r\n5\r\nthird\r\n0\r\n\r\n");
    EXPECT_LT(first - start, milliseconds(400)) << "the first piece waited for the script";
    EXPECT_GT(second - first, milliseconds(300)) << "the second piece came before it was written";
    EXPECT_GT(end - second, milliseconds(300)) << "the end came before the script's";

    // Without a flush: what passes the pool's threshold is handed on.
    m_root.Write("large.php", "<?php echo str_repeat('a', 200000); usleep(800000); echo 'end';");
    const int large = Open();
    const Clock::time_point asked = Clock::now();
    SendText(large, RequestFor("/large.php"));
    std::string taken;
    // The first piece holds the head too.
    ASSERT_TRUE(ReadUntil(large, std::string(60000, 'a'), taken));
    EXPECT_LT(Clock::now() - asked, milliseconds(600)) << "the output waited for the script's end";
    ASSERT_TRUE(ReadUntil(large, "end\r\n0\r\n\r\n", taken));
    close(large);
}

// How a streamed body is delimited, and whether the connection carries the
// next request: each case pipelines one after the answer under test.
TEST_F(PhpStreamingTest, FramingOfStreamedAnswers)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::string request;
        std::string expected;
    };
    const std::string chunked = "transfer-encoding: chunked\r\n";
    auto withLength = [&](const char* length) {
        return std::string("<?php header('Content-Length: ") + length + "'); echo 'hello'; " +
               kFlush + " echo 'world';";
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1: chunks, the connection kept", kTwoPieces, RequestFor("/case.php") + kAfter,
         StreamedHead(chunked) + "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n" + After()},
        {"HTTP/1.1 asking to close: chunks, then the close", kTwoPieces,
         RequestFor("/case.php", "HTTP/1.1", "GET", "Connection: close\r\n") + kAfter,
         StreamedHead(chunked + "connection: close\r\n") + "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n"},
        {"HTTP/1.0: until the close", kTwoPieces, RequestFor("/case.php", "HTTP/1.0") + kAfter,
         StreamedHead("connection: close\r\n") + "helloworld"},
        {"HTTP/1.0 keep-alive: still until the close", kTwoPieces,
         RequestFor("/case.php", "HTTP/1.0", "GET", "Connection: keep-alive\r\n") + kAfter,
         StreamedHead("connection: close\r\n") + "helloworld"},
        {"the script's own length, kept", withLength("10"), RequestFor("/case.php") + kAfter,
         StreamedHead("content-length: 10\r\n") + "helloworld" + After()},
        {"the script's own length, shorter than its output: that much, then the close",
         withLength("7"), RequestFor("/case.php") + kAfter,
         StreamedHead("content-length: 7\r\n") + "hellowo"},
        {"the script's own length, longer than its output: the close", withLength("12"),
         RequestFor("/case.php") + kAfter, StreamedHead("content-length: 12\r\n") + "helloworld"},
        {"HEAD: the head alone, the connection kept",
         "<?php file_put_contents(__DIR__ . '/ran.txt', 'ran'); echo 'hello'; " + kFlush +
             " echo 'world';",
         RequestFor("/case.php", "HTTP/1.1", "HEAD") + kAfter, StreamedHead(chunked) + After()},
        {"HEAD over HTTP/1.0", kTwoPieces, RequestFor("/case.php", "HTTP/1.0", "HEAD"),
         StreamedHead("connection: close\r\n")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        // A file of its own for each: the written files share one time, by
        // which the opcode cache tells a changed script.
        const std::string name = "case" + std::to_string(i) + ".php";
        m_root.Write(name, cases[i].script);
        std::string request = cases[i].request;
        request.replace(request.find("/case.php"), 9, "/" + name);
        EXPECT_EQ(Exchange(request), cases[i].expected);
    }
    EXPECT_TRUE(std::filesystem::exists(m_root.Path() + "/ran.txt"))
        << "HEAD did not run the script";
}

// 204 and 304 answers carry no body and no length, whatever the script
// printed, whether it handed its output on or not.
TEST_F(PhpStreamingTest, NoContentAndNotModifiedCarryNoBody)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::string statusLine;
    };
    const std::vector<Case> cases = {
        {"204", "<?php http_response_code(204); echo 'stray';", "HTTP/1.1 204 No Content"},
        {"304", "<?php http_response_code(304); echo 'stray';", "HTTP/1.1 304 Not Modified"},
        {"204 streamed", "<?php http_response_code(204); echo 'stray'; " + kFlush + " echo 'more';",
         "HTTP/1.1 204 No Content"},
        {"304 streamed", "<?php http_response_code(304); echo 'stray'; " + kFlush + " echo 'more';",
         "HTTP/1.1 304 Not Modified"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const std::string name = "case" + std::to_string(i) + ".php";
        m_root.Write(name, cases[i].script);
        EXPECT_EQ(Exchange(RequestFor("/" + name) + kAfter),
                  cases[i].statusLine + "\r\n" + kHtmlHeader + "server: quorvel-2.0/PHP\r\n\r\n" +
                      After());
    }
}

// The head of a streamed answer is logged when it is sent; its text, at the
// level that shows content, once it has passed.
TEST_F(PhpStreamingTest, LogOfAStreamedAnswer)
{
    m_root.Write("held.php", "<?php echo 'started'; " + kFlush +
                                 " $until = time() + 10; while (!file_exists(__DIR__ . '/release')"
                                 " && time() < $until) { usleep(5000); clearstatcache(); }"
                                 " echo ' and ended';");
    const std::string head = StreamedHead("transfer-encoding: chunked\r\n");
    const std::string request = "[STAMP] GET /held.php HTTP/1.1\n";
    const std::string fullRequest = request + "Host: localhost\r\n\n";
    struct Case
    {
        const char* name;
        int level;
        std::string whileRunning;
        std::string afterwards;
    };
    const std::vector<Case> cases = {
        {"Basic", LogBasic, request + "[STAMP] HTTP/1.1 200 OK\n", ""},
        {"Full", LogFull, fullRequest + "[STAMP] " + head + "Content not logged...\n\n", ""},
        {"Full content", LogFullContent, fullRequest + "[STAMP] " + head,
         "[STAMP] started and ended\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_root.Path() + "/release");
        LogCollector collector;
        const int fd = Open(c.level, collector.Log());
        SendText(fd, RequestFor("/held.php"));
        std::string received;
        ASSERT_TRUE(ReadUntil(fd, "started", received));
        EXPECT_EQ(collector.WaitForEntries(2), c.whileRunning);
        m_root.Write("release", "");
        ASSERT_TRUE(ReadUntil(fd, "0\r\n\r\n", received));
        close(fd);
        const std::size_t entries = CountStamps(c.whileRunning + c.afterwards);
        // The content's entry is posted once the last piece has gone out,
        // which the client may see first: it is waited for before the
        // sentinel, whose entries show that nothing more came.
        collector.WaitForEntries(entries);
        Exchange(RequestFor("/after.txt"), LogBasic, collector.Log());
        EXPECT_EQ(collector.WaitForEntries(entries + 2),
                  c.whileRunning + c.afterwards +
                      "[STAMP] GET /after.txt HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n");
    }
}

// A long answer passes through piece by piece: the program holds a few
// pieces at a time, not the answer.
TEST_F(PhpStreamingTest, LongAnswerPassesWithBoundedMemory)
{
    const std::size_t kMiB = 1024 * 1024;
    const std::size_t kPieces = 300;
    m_root.Write("export.php", "<?php $piece = str_repeat('x', " + std::to_string(kMiB) +
                                   "); for ($i = 0; $i < " + std::to_string(kPieces) +
                                   "; $i++) echo $piece;");
    const long before = PeakResidentKiB();
    const int fd = Open();
    SendText(fd, RequestFor("/export.php", "HTTP/1.0"));
    std::string head;
    ASSERT_TRUE(ReadUntil(fd, "\r\n\r\n", head));
    const std::size_t headLength = head.find("\r\n\r\n") + 4;
    EXPECT_EQ(head.substr(0, headLength), StreamedHead("connection: close\r\n"));
    std::size_t body = head.size() - headLength;
    bool onlyX = head.find_first_not_of('x', headLength) == std::string::npos;
    std::vector<char> chunk(256 * 1024);
    for (;;)
    {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            break;
        onlyX =
            onlyX && std::all_of(chunk.begin(), chunk.begin() + n, [](char c) { return c == 'x'; });
        body += static_cast<std::size_t>(n);
    }
    close(fd);
    EXPECT_EQ(body, kPieces * kMiB);
    EXPECT_TRUE(onlyX);
    const long grown = PeakResidentKiB() - before;
    EXPECT_LT(grown, 120 * 1024) << "the peak grew by " << grown << " KiB";
}
