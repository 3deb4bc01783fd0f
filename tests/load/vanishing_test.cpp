// Clients that give up part-way, many at once, in every way a client can:
// in the middle of the head, of the body, of the answer; with a close, a
// half-close or a reset; reading slowly or not at all. The process lives
// on, every worker ends, nothing stays open, and the next request is served.
#include "load_support.h"

#include <tuple>

#include "http/request_paths.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// Each way of leaving is taken by this many clients at once.
const std::size_t kClientsPerCase = 8;
// A slow reader never stalls this long, even on a loaded machine; one that
// stopped reading does.
const auto kWriteTimeout = 2000ms;
// Larger than what the socket buffers of both ends take, so a client that
// does not read leaves the worker's write waiting.
const std::size_t kLargeSize = 24u << 20;
const std::size_t kSlowReadPiece = 64 * 1024;
const auto kSlowReadPause = 2ms;

const std::string kSmall = "small\n";
const std::string kLarge(kLargeSize, 'z');
const std::string kScript = "<?php echo strlen(file_get_contents('php://input'));";

const std::string kPostHead =
    "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000\r\n\r\n";
const std::string kScriptPostHead =
    "POST /count.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000\r\n\r\n";
const std::string kGetLarge = "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A close that sends a reset instead of the orderly end.
void Reset(int fd)
{
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

void ReceiveSome(int fd)
{
    char piece[16];
    recv(fd, piece, sizeof piece, 0);
}

// Reads the answer in pieces with a pause after each; false when it is not
// exactly `expected`.
bool ReadSlowly(int fd, const std::string& expected)
{
    std::string piece(kSlowReadPiece, '\0');
    std::size_t received = 0;
    for (;;)
    {
        const ssize_t n = recv(fd, piece.data(), piece.size(), 0);
        if (n <= 0)
            return n == 0 && received == expected.size();
        if (received + static_cast<std::size_t>(n) > expected.size())
            return false;
        for (ssize_t i = 0; i < n; ++i)
            if (!MatchesMasked(expected, received + static_cast<std::size_t>(i), piece[i]))
                return false;
        received += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(kSlowReadPause);
    }
}

// On a kept connection: asks for the small file and reads its answer; ""
// when it was exact.
std::string FirstExchange(int fd)
{
    const std::string expected = FileHead("text/plain", kSmall.size()) + kSmall;
    SendText(fd, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return ReadBytes(fd, expected.size()) == expected ? std::string() : "first answer not exact";
}

// One way of leaving: acts on a connected socket and closes it; returns
// "" when what it saw was right, otherwise what was wrong.
struct Leaving
{
    const char* name;
    std::function<std::string(int fd)> act;
};

const std::vector<Leaving>& WaysOfLeaving()
{
    static const std::vector<Leaving> ways = {
        {"half a head, then close",
         [](int fd) {
             SendText(fd, "GET /small.txt HTTP/1.1\r\nHo");
             close(fd);
             return std::string();
         }},
        {"half a head, then reset",
         [](int fd) {
             SendText(fd, "GET /small.txt HTTP/1.1\r\nHo");
             Reset(fd);
             return std::string();
         }},
        {"half a body, then close",
         [](int fd) {
             SendText(fd, kPostHead + std::string(5000, 'b'));
             close(fd);
             return std::string();
         }},
        {"half a body, then reset",
         [](int fd) {
             SendText(fd, kPostHead + std::string(5000, 'b'));
             Reset(fd);
             return std::string();
         }},
        {"half a script's body, then reset",
         [](int fd) {
             SendText(fd, kScriptPostHead + std::string(5000, 'b'));
             Reset(fd);
             return std::string();
         }},
        {"head of a POST, then reset",
         [](int fd) {
             SendText(fd, kScriptPostHead);
             Reset(fd);
             return std::string();
         }},
        {"large file, a little read, then reset",
         [](int fd) {
             SendText(fd, kGetLarge);
             ReceiveSome(fd);
             Reset(fd);
             return std::string();
         }},
        {"large file, nothing read, then close",
         [](int fd) {
             SendText(fd, kGetLarge);
             close(fd);
             return std::string();
         }},
        {"script answer, then reset before reading",
         [](int fd) {
             SendText(fd, "GET /count.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
             Reset(fd);
             return std::string();
         }},
        {"kept connection: idle after an answer, then close",
         [](int fd) {
             const std::string wrong = FirstExchange(fd);
             close(fd);
             return wrong;
         }},
        {"kept connection: half a second head, then reset",
         [](int fd) {
             const std::string wrong = FirstExchange(fd);
             SendText(fd, "GET /small.txt HTTP/1.1\r\nHo");
             Reset(fd);
             return wrong;
         }},
        {"kept connection: half a second script's body, then close",
         [](int fd) {
             const std::string wrong = FirstExchange(fd);
             SendText(fd, kScriptPostHead + std::string(5000, 'b'));
             close(fd);
             return wrong;
         }},
        {"pipelined: a request and half a second head, then reset before reading",
         [](int fd) {
             SendText(
                 fd,
                 "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\nGET /large.bin HTTP/1.1\r\nHo");
             Reset(fd);
             return std::string();
         }},
        {"large file read slowly: whole",
         [](int fd) {
             SendText(fd, kGetLarge);
             const bool whole =
                 ReadSlowly(fd, FileHead("application/octet-stream", kLargeSize) + kLarge);
             close(fd);
             return whole ? std::string() : std::string("answer not whole");
         }},
    };
    return ways;
}

class VanishingTest : public LoadTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        m_root.Write("large.bin", kLarge);
        m_root.Write("count.php", kScript);
        UseShortTimeouts(1000ms, 1000ms, kWriteTimeout);
        StartServing();
    }
};
} // namespace

TEST_F(VanishingTest, ClientsLeavingPartWayLeaveNothingBehind)
{
    // The pool's processes and their channels, and what a first script
    // sets up, belong in the baseline.
    ASSERT_NE(Fetch("GET /count.php HTTP/1.1\r\nHost: localhost\r\n\r\n").find(" 200 OK\r\n"),
              std::string::npos);
    const ProcessUsage before = CurrentUsage();
    // These stop reading and stay: only the write time-out lets their
    // workers go, and the workers must all end while they are still open.
    std::vector<int> unread;
    for (std::size_t i = 0; i < kClientsPerCase; ++i)
    {
        unread.push_back(ConnectTo(m_listener.Port()));
        SendText(unread.back(), kGetLarge);
    }

    const std::vector<Leaving>& ways = WaysOfLeaving();
    FailureTally failures;
    RunOnThreads(ways.size() * kClientsPerCase, ways.size() * kClientsPerCase, [&](std::size_t i) {
        const Leaving& way = ways[i % ways.size()];
        try
        {
            const std::string wrong = way.act(ConnectTo(m_listener.Port()));
            if (!wrong.empty())
                failures.Add(std::string(way.name) + ": " + wrong);
        }
        catch (const std::runtime_error& error)
        {
            failures.Add(std::string(way.name) + ": " + error.what());
        }
    });
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();

    EXPECT_TRUE(WaitForThreadsToEnd(before.threads)) << "workers still running";
    const std::string whole = FileHead("application/octet-stream", kLargeSize) + kLarge;
    for (const int fd : unread)
    {
        const std::string cut = ReadToClose(fd);
        close(fd);
        EXPECT_TRUE(!cut.empty() && cut.size() < whole.size() &&
                    whole.compare(0, cut.size(), cut) == 0)
            << "a client that stopped reading got " << cut.size() << " bytes, not a first part";
    }
    EXPECT_EQ(DescriptorsLeftOpen(before), "");
    const ExpectedAnswer small{FileHead("text/plain", kSmall.size()) + kSmall, ""};
    EXPECT_EQ(FetchAndCompare(m_listener.Port(),
                              "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", small),
              "")
        << "served afterwards";
    const std::string scriptAnswer =
        Fetch("POST /count.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(EndsWith(scriptAnswer, "\r\ncontent-length: 1\r\n\r\n3"))
        << "a script served afterwards: " << Printable(scriptAnswer);
}

// A client that half-closes after part of its request still reads: it is
// owed the same 400 as one that waits for the time-out. One that sent
// nothing asked nothing, and is closed unanswered.
TEST_F(VanishingTest, HalfClosedClientGetsItsAnswer)
{
    const std::string badRequest = ClosingStatus(400, "Bad Request");
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        {"half a head", "GET /small.txt HTTP/1.1\r\nHo", badRequest},
        {"nothing at all", "", ""},
        {"half a body",
         "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc",
         badRequest},
    };
    for (const auto& [name, request, answer] : cases)
    {
        SCOPED_TRACE(name);
        const int fd = ConnectTo(m_listener.Port());
        SendText(fd, request);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(Printable(ReadToClose(fd)), Printable(answer));
        close(fd);
    }
}
