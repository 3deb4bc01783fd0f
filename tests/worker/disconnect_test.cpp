// Clients that go away, or stop reading, must not end the process or hold
// a worker for ever; the next request is served as usual.
#include "worker_fixture.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
const std::string kSmall = "small";
const std::string kNextRequest = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A request a client sends, and what the log shows of it.
struct Exchanged
{
    const char* request;
    const char* logged;
};

class DisconnectTest : public WorkerTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        m_root.Write("large.bin", std::string(kLargeSize, 'z'));
    }

    void ExpectNextRequestServed()
    {
        EXPECT_EQ(Exchange(kNextRequest), FileHead("text/plain", kSmall.size()) + kSmall);
    }

    // Big enough that socket buffers cannot take it all at once.
    static constexpr std::size_t kLargeSize = 24 * 1024 * 1024;
};
} // namespace

// It asked nothing: no entry (see LogTest), and the next client is served.
TEST_F(DisconnectTest, ClientLeavingBeforeSendingAnything)
{
    close(Open(LogBasic));
    ExpectNextRequestServed();
}

TEST_F(DisconnectTest, ClientLeavingDuringTheResponse)
{
    const Exchanged exchanges[] = {
        {"GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /large.bin HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n"},
        {"GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /small.txt HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n"},
    };
    std::string logged;
    for (const Exchanged& c : exchanges)
    {
        SCOPED_TRACE(c.request);
        const int fd = Open(LogBasic);
        SendText(fd, c.request);
        char first[16];
        ASSERT_GT(recv(fd, first, sizeof first, 0), 0);
        // Unread data makes the close a reset: the worker's next writes fail.
        close(fd);
        logged += c.logged;
        EXPECT_EQ(m_log.WaitForEntries(CountStamps(logged)), logged);
    }
    ExpectNextRequestServed();
}

// The connection is reset before the answer is written: every write of the
// worker fails, the later ones with EPIPE (SIGPIPE unless suppressed).
TEST_F(DisconnectTest, ClientResettingRightAfterItsRequest)
{
    const Exchanged exchanges[] = {
        {"GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /small.txt HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n"},
        {"GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "[STAMP] GET /nothing HTTP/1.1\n[STAMP] HTTP/1.1 404 Not found: /nothing\n"},
    };
    std::string logged;
    for (const Exchanged& c : exchanges)
    {
        SCOPED_TRACE(c.request);
        const int fd = Open(LogBasic);
        SendText(fd, c.request);
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        // The request was read before the reset came: it is answered, and
        // logged, into a connection that is gone.
        logged += c.logged;
        EXPECT_EQ(m_log.WaitForEntries(CountStamps(logged)), logged);
    }
    ExpectNextRequestServed();
}

// A client that stops reading: the worker's write gives up after the write
// time-out and closes, so the client finds the answer cut short.
TEST_F(DisconnectTest, ClientThatStopsReadingIsLetGo)
{
    UseShortTimeouts(2000ms, 2000ms, 200ms);
    const int fd = Open(LogBasic);
    SendText(fd, "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::this_thread::sleep_for(3s);
    const std::string received = ReadToClose(fd);
    close(fd);
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), kLargeSize);
    ExpectNextRequestServed();
}
