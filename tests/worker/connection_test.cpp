// Several requests on one connection: persistence, pipelining, the
// connection line, the idle time, the request limit and Stop.
#include "worker_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "connection/serving_threads.h"
#include "connection/stop_signal.h"

using namespace std::chrono_literals;

namespace
{
const std::string kSmall = "small\n";
const std::string kEchoScript =
    "<?php echo $_SERVER['REQUEST_METHOD'], ' [', $_SERVER['CONTENT_LENGTH'] ?? '', '] ',"
    " file_get_contents('php://input');";
const std::string kClosingScript = "<?php header('Connection: close'); echo 'bye';";
// Long enough that no loaded machine lets a connection fall idle between
// a test's own steps.
const auto kPatientIdle = 10s;

// The head of a whole answer: what a HEAD request gets.
std::string HeadOf(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

// True when the server closes `fd` within `wait` without sending anything.
bool ClosesQuietlyWithin(int fd, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return false;
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
}

class ConnectionTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        m_root.Write("echo.php", kEchoScript);
        m_root.Write("closing.php", kClosingScript);
        UseIdleTime(kPatientIdle);
    }

    std::string EchoPage(const std::string& text)
    {
        return ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, text);
    }
};

struct Step
{
    const char* name;
    std::string request;
    std::string answer;
};
} // namespace

// One request after another on one connection, each answered in full
// before the next is sent; the last asks to close.
TEST_F(ConnectionTest, SequenceOnOneConnection)
{
    const Step steps[] = {
        {"file", "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         FileHead("text/plain", 6) + kSmall},
        {"script", "GET /echo.php HTTP/1.1\r\nHost: localhost\r\n\r\n", EchoPage("GET [] ")},
        {"HEAD of a file", "HEAD /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         FileHead("text/plain", 6)},
        {"missing", "GET /gone.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         Status(404, "Not found: /gone.txt")},
        {"HEAD of a missing file", "HEAD /gone.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         HeadOf(Status(404, "Not found: /gone.txt"))},
        {"POST to a script",
         "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
         EchoPage("POST [5] hello")},
        {"POST to a file",
         "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc",
         FileHead("text/plain", 6) + kSmall},
        {"chunked POST",
         "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: t\r\n\r\n",
         EchoPage("POST [5] abcde")},
        {"method not allowed", "PUT /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         Status(405, "Method Not Allowed")},
        {"bare line feeds", "GET /small.txt HTTP/1.1\nHost: localhost\n\n",
         FileHead("text/plain", 6) + kSmall},
        {"empty lines before a request", "\r\n\nGET /echo.php HTTP/1.1\r\nHost: localhost\r\n\r\n",
         EchoPage("GET [] ")},
        {"last", "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
         WithConnectionLine(FileHead("text/plain", 6) + kSmall, "close")},
    };
    const int fd = Open(LogBasic);
    for (const Step& step : steps)
    {
        SendText(fd, step.request);
        EXPECT_EQ(ReadBytes(fd, step.answer.size()), step.answer) << "step: " << step.name;
    }
    EXPECT_EQ(ReadToClose(fd), "");
    close(fd);

    // Each request is logged as its own pair of entries, in order.
    const std::size_t entries = 2 * std::size(steps);
    const std::string log = m_log.WaitForEntries(entries);
    EXPECT_EQ(CountStamps(log), entries);
    EXPECT_LT(log.find("[STAMP] GET /gone.txt"), log.find("[STAMP] HEAD /gone.txt"));
    EXPECT_LT(log.find("[STAMP] PUT /small.txt"), log.find("[STAMP] HTTP/1.1 405"));
}

// Requests sent before any answer came are answered in order, each with
// exactly its own bytes; the body of one is never read as the next.
TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrder)
{
    const std::string requests =
        "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 27\r\n\r\nGET /small.txt HTTP/1.1\r\n\r\n"
        "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n1b\r\nGET /small.txt HTTP/1.1\r\n\r\n\r\n0\r\n\r\n"
        "HEAD /gone.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "GET /echo.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
        "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string expected = FileHead("text/plain", 6) + kSmall +
                                 EchoPage("POST [27] GET /small.txt HTTP/1.1\r\n\r\n") +
                                 EchoPage("POST [27] GET /small.txt HTTP/1.1\r\n\r\n") +
                                 HeadOf(Status(404, "Not found: /gone.txt")) +
                                 WithConnectionLine(EchoPage("GET [] "), "close");
    // Whole, and split at every byte (the request after the close is never
    // answered).
    EXPECT_EQ(Exchange(requests), expected);
    for (std::size_t cut = 1; cut < requests.size(); ++cut)
        EXPECT_EQ(ExchangePieces({requests.substr(0, cut), requests.substr(cut)}, LogNone, 1ms),
                  expected)
            << "split at byte " << cut;
}

// The rule itself is tested on plain values (SettleConnection); here, that
// the socket does what the answer says.
TEST_F(ConnectionTest, TheConnectionDoesWhatTheAnswerSays)
{
    struct Case
    {
        const char* name;
        std::string request;
        std::string answer;
        bool stays;
    };
    const std::string file = FileHead("text/plain", 6) + kSmall;
    const Case cases[] = {
        {"HTTP/1.1", "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", file, true},
        {"HTTP/1.1 close",
         "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
         WithConnectionLine(file, "close"), false},
        {"HTTP/1.0", "GET /small.txt HTTP/1.0\r\n\r\n", WithConnectionLine(file, "close"), false},
        {"HTTP/1.0 keep-alive status", "GET /gone.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         WithConnectionLine(Status(404, "Not found: /gone.txt"), "keep-alive"), true},
        {"HTTP/1.0 keep-alive script", "GET /echo.php HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         WithConnectionLine(EchoPage("GET [] "), "keep-alive"), true},
        {"script says close", "GET /closing.php HTTP/1.1\r\nHost: localhost\r\n\r\n",
         ScriptPage("HTTP/1.1 200 OK", "Connection: close\r\n" + kHtmlHeader, "bye"), false},
    };
    const std::string next =
        "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int fd = Open();
        SendText(fd, c.request);
        EXPECT_EQ(ReadBytes(fd, c.answer.size()), c.answer);
        // A second request on a connection that stays is answered; one that
        // closes is closed after the answer, whatever comes.
        SendText(fd, next);
        EXPECT_EQ(ReadToClose(fd), c.stays ? WithConnectionLine(file, "close") : "");
        close(fd);
    }
}

TEST_F(ConnectionTest, IdleConnectionClosesQuietlyAfterTheIdleTime)
{
    const auto idle = 300ms;
    UseIdleTime(idle);
    const int fd = Open(LogBasic);
    // The server's wait begins after this, whenever the client reads.
    const auto sent = std::chrono::steady_clock::now();
    SendText(fd, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string answer = FileHead("text/plain", 6) + kSmall;
    ASSERT_EQ(ReadBytes(fd, answer.size()), answer);
    EXPECT_EQ(ReadToClose(fd), "");
    // Never before the idle time; the bound above is only against the
    // server's own default of seconds.
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, idle);
    EXPECT_LT(waited, kConnectionIdleTime - 1s);
    close(fd);
    // Only the request is logged: the idle close is no answer.
    EXPECT_EQ(CountStamps(m_log.WaitForEntries(2)), 2u);
}

TEST_F(ConnectionTest, TheLastRequestAConnectionTakesSaysClose)
{
    // The limit: a thousand requests on one connection.
    const std::size_t limit = 1000;
    std::string requests;
    for (std::size_t i = 0; i <= limit; ++i)
        requests += "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string answer = FileHead("text/plain", 6) + kSmall;
    std::string expected;
    for (std::size_t i = 1; i < limit; ++i)
        expected += answer;
    expected += WithConnectionLine(answer, "close");
    const int fd = Open();
    std::thread sender([&] { SendText(fd, requests); });
    const std::string received = ReadToClose(fd);
    sender.join();
    close(fd);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the answers differ from what the limit allows";
}

// A HEAD answer carries no body, status answers included: on a kept
// connection the body would be read as the next answer.
TEST_F(ConnectionTest, HeadAnswersCarryNoBody)
{
    const Step steps[] = {
        {"missing", "HEAD /gone.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         HeadOf(Status(404, "Not found: /gone.txt"))},
        {"file", "HEAD /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", FileHead("text/plain", 6)},
        {"script", "HEAD /echo.php HTTP/1.1\r\nHost: localhost\r\n\r\n",
         HeadOf(EchoPage("HEAD [] "))},
        {"bad path", "HEAD /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n",
         HeadOf(Status(400, "Bad Request"))},
    };
    std::string requests;
    std::string expected;
    for (const Step& step : steps)
    {
        requests += step.request;
        expected += step.answer;
    }
    requests += "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    expected += WithConnectionLine(FileHead("text/plain", 6) + kSmall, "close");
    EXPECT_EQ(Exchange(requests), expected);
}

// Stop: idle connections close at once, a request in progress is answered
// and closes, and no further request starts. A request whose head has begun
// to arrive is in progress, whether or not a thread holds its connection.
TEST_F(ConnectionTest, StopEndsEveryConnectionOfItsRun)
{
    const auto stop = std::make_shared<StopSignal>();
    const auto open = [&] {
        const int fd = ConnectTo(m_listener.Port());
        m_listener.AcceptAndLaunch(m_root.Path(), LogNone, m_log.Log(), "index.html", "php", stop);
        return fd;
    };
    const std::string answer = FileHead("text/plain", 6) + kSmall;

    // Idle after one answer.
    const int idle = open();
    SendText(idle, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(ReadBytes(idle, answer.size()), answer);
    // Connected, nothing sent yet.
    const int silent = open();
    // In the middle of a request: the head is in, the body is not.
    const int busy = open();
    SendText(busy, "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nab");
    // Pipelined: a second request waits behind a slow body.
    const int pipelined = open();
    SendText(pipelined,
             "POST /echo.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nab");
    // The first head arriving, and a later one after an answer.
    const int arriving = open();
    SendText(arriving, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n");
    const int arrivingLater = open();
    SendText(arrivingLater, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(ReadBytes(arrivingLater, answer.size()), answer);
    // Each waits for input now, parked or reading a body.
    const ServingThreads& threads = m_listener.Threads();
    ASSERT_TRUE(WaitUntil([&] { return threads.Parked() == 4 && threads.Serving() == 2; }));
    SendText(arrivingLater, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n");

    // Well within the idle time: Stop ends the waits, not their time-out.
    stop->Raise();
    EXPECT_TRUE(ClosesQuietlyWithin(idle, 2s)) << "an idle connection stays open after Stop";
    EXPECT_TRUE(ClosesQuietlyWithin(silent, 2s)) << "a silent connection stays open after Stop";
    SendText(busy, "cd");
    EXPECT_EQ(ReadToClose(busy), WithConnectionLine(EchoPage("POST [4] abcd"), "close"));
    SendText(pipelined, "cdGET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(ReadToClose(pipelined), WithConnectionLine(EchoPage("POST [4] abcd"), "close"));
    for (const int fd : {arriving, arrivingLater})
    {
        SendText(fd, "\r\nGET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(ReadToClose(fd), WithConnectionLine(answer, "close"));
    }
    for (const int fd : {idle, silent, busy, pipelined, arriving, arrivingLater})
        close(fd);
}
