// The threads that serve connections from one ready set: connections
// waiting between requests hold no thread, a thread held by a slow request
// leaves the others served, extra threads end once unneeded, each
// connection is served with what it was accepted with, listeners are
// accepted from until they are removed, and the end closes what waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/serving_threads.h"
#include "connection/stop_signal.h"
#include "worker_fixture.h"

using namespace std::chrono_literals;

namespace
{
const std::string kSmall = "small\n";

// A listening socket on 127.0.0.1 and a free port, not a test listener's:
// the threads accept from it themselves.
class PlainListener
{
public:
    PlainListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_fd, SOMAXCONN) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~PlainListener() { close(m_fd); }
    int Fd() const { return m_fd; }
    unsigned short Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// True when `fd` has something to read (an answer or the close) within
// `wait`.
bool ReadableWithin(int fd, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(wait.count())) == 1;
}

class ServingThreadsTest : public WorkerTest
{
protected:
    void SetUp() override { m_root.Write("small.txt", kSmall); }

    const std::string m_answer = FileHead("text/plain", kSmall.size()) + kSmall;
    const std::string m_closingAnswer = WithConnectionLine(m_answer, "close");
};
} // namespace

// Kept connections between requests wait in the ready set: however many
// there are, the threads stay as many as before, and each is served again
// when its next request comes.
TEST_F(ServingThreadsTest, ConnectionsWaitingBetweenRequestsHoldNoThread)
{
    const std::size_t kKept = 100;
    UseIdleTime(30s);
    const ServingThreads& threads = m_listener.Threads();
    const int startedWith = threads.Running();
    std::vector<int> kept;
    for (std::size_t i = 0; i < kKept; ++i)
    {
        kept.push_back(Open());
        SendText(kept.back(), BareRequest("/small.txt"));
        ASSERT_EQ(ReadBytes(kept.back(), m_answer.size()), m_answer) << "connection " << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return threads.Parked() == kKept && threads.Serving() == 0; }));
    // Requests one after another hold a thread or two at a time (the next
    // may come while the last one's thread is still parking it), never one
    // a kept connection.
    EXPECT_LT(threads.Running(), startedWith + static_cast<int>(kKept) / 10);
    for (const int fd : kept)
    {
        SendText(fd, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(ReadToClose(fd), m_closingAnswer);
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return threads.Parked() == 0; }));
}

// Requests that hold every thread (bodies that do not come) leave the
// ready set watched: a further client is served meanwhile. Once they are
// through, the threads started for them end.
TEST_F(ServingThreadsTest, ThreadsHeldBySlowRequestsLeaveTheOthersServed)
{
    // Only the body's time-out would let a held thread go: far beyond the
    // test.
    UseShortTimeouts(30s, 30s, 30s);
    const ServingThreads& threads = m_listener.Threads();
    const int startedWith = threads.Running();
    const std::string head = "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i <= startedWith; ++i)
    {
        held.push_back(Open());
        SendText(held.back(), head + "a");
    }
    ASSERT_TRUE(WaitUntil([&] { return threads.Serving() == startedWith + 1; }));

    const int other = Open();
    SendText(other, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(ReadableWithin(other, 5s)) << "no thread took the other client";
    EXPECT_EQ(ReadToClose(other), m_closingAnswer);
    close(other);
    // The other client's thread counts itself out just after its close.
    EXPECT_TRUE(WaitUntil([&] { return threads.Serving() == startedWith + 1; }))
        << threads.Serving() << " connections held, " << startedWith + 1 << " expected";
    EXPECT_GT(threads.Running(), startedWith + 1);

    for (const int fd : held)
    {
        SendText(fd, "b");
        EXPECT_EQ(ReadBytes(fd, m_answer.size()), m_answer);
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return threads.Running() == startedWith; }, 20s))
        << threads.Running() << " threads still run, " << startedWith << " at the start";
}

// Connections one after another, each from its own folder with its own log
// and level, and its own peer's port: nothing of one reaches the next, and
// the stop signal of an earlier run reaches no later connection.
TEST_F(ServingThreadsTest, EachConnectionIsServedWithWhatItWasAcceptedWith)
{
    const std::string script = "<?php echo $_SERVER['REMOTE_PORT'], ' ', basename(__DIR__);";
    m_root.Write("port.php", script);
    TempFolder other(kFileTime);
    other.Write("port.php", script);
    other.Write("only-here.txt", "other folder");

    auto firstStop = std::make_shared<StopSignal>();
    int client = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(m_root.Path(), LogNone, m_log.Log(), "index.html", "php", firstStop);
    SendText(client, "GET /port.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string firstBody = std::to_string(LocalPortOf(client)) + " " +
                                  m_root.Path().substr(m_root.Path().rfind('/') + 1);
    EXPECT_EQ(ReadToClose(client),
              WithConnectionLine(ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, firstBody), "close"));
    close(client);
    firstStop->Raise();

    LogCollector otherLog;
    client = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(other.Path(), LogBasic, otherLog.Log());
    SendText(
        client,
        "GET /port.php HTTP/1.1\r\nHost: localhost\r\n\r\nGET /only-here.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string secondBody = std::to_string(LocalPortOf(client)) + " " +
                                   other.Path().substr(other.Path().rfind('/') + 1);
    EXPECT_EQ(ReadToClose(client),
              ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, secondBody) +
                  WithConnectionLine(FileHead("text/plain", 12) + "other folder", "close"));
    close(client);
    EXPECT_EQ(CountStamps(otherLog.WaitForEntries(4)), 4u);
    EXPECT_EQ(m_log.Text(), "") << "the earlier connection's log got entries";
}

// A listener's connections are accepted and served by the threads
// themselves until it is removed; from then on none is taken, and the
// listener is its owner's to close.
TEST_F(ServingThreadsTest, ListenersAreServedUntilRemoved)
{
    const std::shared_ptr<ServingThreads> threads = ServingThreads::Start();
    PlainListener listener;
    const auto settings =
        std::make_shared<const ServingSettings>(SettingsFor(m_root.Path(), LogNone));
    const std::shared_ptr<const ServiceRun> run = m_listener.Run(m_log.Log());
    std::string error;
    ASSERT_TRUE(threads->AddListener(
        listener.Fd(),
        [&](int socket) {
            return NextConnection{socket, settings, run};
        },
        error))
        << error;
    for (int i = 0; i < 3; ++i)
    {
        const int fd = ConnectTo(listener.Port());
        SendText(fd, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(ReadToClose(fd), m_closingAnswer) << "connection " << i;
        close(fd);
    }

    threads->RemoveListener(listener.Fd());
    // The system still queues the connection, but nobody takes it.
    const int late = ConnectTo(listener.Port());
    SendText(late, "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(ReadableWithin(late, 500ms)) << "a connection was taken after the removal";
    close(late);
    EXPECT_TRUE(threads->End(5s));
}

// The end closes the connections that wait and ends the threads that wait
// at once; a thread in the middle of a request finishes it first.
TEST_F(ServingThreadsTest, TheEndClosesWaitingConnectionsAndLetsRequestsFinish)
{
    UseIdleTime(30s);
    UseShortTimeouts(30s, 30s, 30s);
    const std::shared_ptr<ServingThreads> threads = ServingThreads::Start();
    PlainListener listener;
    const auto settings =
        std::make_shared<const ServingSettings>(SettingsFor(m_root.Path(), LogNone));
    const std::shared_ptr<const ServiceRun> run = m_listener.Run(m_log.Log());
    std::string error;
    ASSERT_TRUE(threads->AddListener(
        listener.Fd(),
        [&](int socket) {
            return NextConnection{socket, settings, run};
        },
        error))
        << error;
    const int waiting = ConnectTo(listener.Port());
    SendText(waiting, BareRequest("/small.txt"));
    EXPECT_EQ(ReadBytes(waiting, m_answer.size()), m_answer);
    const int busy = ConnectTo(listener.Port());
    SendText(busy, "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\na");
    ASSERT_TRUE(WaitUntil([&] { return threads->Parked() == 1 && threads->Serving() == 1; }));
    threads->RemoveListener(listener.Fd());

    EXPECT_TRUE(threads->End(5s)) << "threads that wait did not end";
    EXPECT_EQ(threads->Running(), 1);
    EXPECT_TRUE(ReadableWithin(waiting, 5s)) << "the waiting connection stays open";
    EXPECT_EQ(ReadToClose(waiting), "");
    SendText(busy, "b");
    EXPECT_EQ(ReadToClose(busy), m_answer);
    EXPECT_TRUE(WaitUntil([&] { return threads->Running() == 0; }));
    close(waiting);
    close(busy);
}
