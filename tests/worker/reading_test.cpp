// Reading a request that arrives in pieces, slowly, or not at all.
#include "worker_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
class ReadingTest : public WorkerTest
{
protected:
    void SetUp() override { m_root.Write("form.txt", "form"); }
};

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

TEST_F(ReadingTest, RequestSplitAtEveryByteGetsTheSameAnswer)
{
    const std::string request =
        "POST /form.txt?x=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 11\r\n\r\nhello world";
    const std::string expected = FileHead("text/plain", 4) + "form";
    for (std::size_t cut = 1; cut < request.size(); ++cut)
        EXPECT_EQ(ExchangePieces({request.substr(0, cut), request.substr(cut)}, LogFull, 2ms),
                  expected)
            << "split at byte " << cut;

    // Every worker handed on the whole body, wherever the cut fell.
    const std::size_t requests = request.size() - 1;
    const std::string log = m_log.WaitForEntries(2 * requests);
    EXPECT_EQ(CountOf(log, "Content-Length: 11\r\nhello world\n"), requests);
}

TEST_F(ReadingTest, BodyArrivingAfterTheHeadIsReadWhole)
{
    const std::string head =
        "POST /form.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(ExchangePieces({head, "01234", "56789"}, LogFull, 50ms),
              FileHead("text/plain", 4) + "form");
    EXPECT_NE(m_log.WaitForEntries(2).find("Content-Length: 10\r\n0123456789\n"),
              std::string::npos);
}

TEST_F(ReadingTest, HeadThatNeverCompletesTimesOut)
{
    UseShortTimeouts(300ms, 300ms, 1000ms);
    // A connection that sent nothing asked nothing: it closes unanswered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"GET /form.txt HTTP/1.1\r\nHost: localhost\r\n", ClosingStatus(400, "Bad Request")},
    };
    for (const auto& [request, answer] : cases)
    {
        SCOPED_TRACE(request);
        EXPECT_EQ(Exchange(request), answer);
    }
}

// The time-out bounds the head as a whole: a byte every few milliseconds
// does not keep the worker waiting.
TEST_F(ReadingTest, TricklingHeadIsAnsweredWhileStillTrickling)
{
    UseShortTimeouts(300ms, 300ms, 1000ms);
    const int fd = Open();
    SendText(fd, "GET /form.txt HTTP/1.1\r\nHost: localhost\r\nX: ");
    bool answered = false;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (!answered && std::chrono::steady_clock::now() < giveUp)
    {
        SendText(fd, "x");
        pollfd ready{fd, POLLIN, 0};
        answered = poll(&ready, 1, 20) > 0;
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ReadToClose(fd), ClosingStatus(400, "Bad Request"));
    close(fd);
}

TEST_F(ReadingTest, BodyShortOfItsLengthIsRefusedAndNotHandedOn)
{
    UseShortTimeouts(2000ms, 300ms, 1000ms);
    const std::string request =
        "POST /form.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc";
    // The log shows the status answer as sent.
    const std::string expectedLog =
        "[STAMP] POST /form.txt HTTP/1.1\nHost: localhost\r\nContent-Length: 10\r\n[STAMP] " +
        ClosingStatus(400, "Bad Request") + "\n";

    // The client waits and the body never completes.
    LogCollector idle;
    EXPECT_EQ(Exchange(request, LogFull, idle.Log()), ClosingStatus(400, "Bad Request"));
    EXPECT_EQ(idle.WaitForEntries(2), expectedLog);

    // The client closes its side: nothing can be answered any more, but the
    // body is still not handed on.
    LogCollector closing;
    const int fd = Open(LogFull, closing.Log());
    SendText(fd, request);
    shutdown(fd, SHUT_WR);
    ReadToClose(fd);
    close(fd);
    EXPECT_EQ(closing.WaitForEntries(2), expectedLog);
}
