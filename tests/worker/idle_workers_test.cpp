// Workers that wait for a next connection after theirs ended: the hand-over
// itself, and a waiting worker serving a new connection with that
// connection's own settings, log and names.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/idle_workers.h"
#include "connection/request_handler.h"
#include "connection/stop_signal.h"
#include "worker_fixture.h"

namespace
{
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Long enough that only a hand-over or EndAll ends the wait in a test.
const milliseconds kLongWait(20000);

// Runs Await on its own thread. A wait that ends without a connection is marked with socket -2, so
// callers can tell a hand-over from a timeout or EndAll. `idle` is captured by reference, so every
// future is read before `idle` ends.
std::future<NextConnection> AwaitOnThread(IdleWorkers& idle, milliseconds wait)
{
    return std::async(std::launch::async, [&idle, wait] {
        NextConnection next;
        if (!idle.Await(wait, next))
            next.socket = -2;
        return next;
    });
}
} // namespace

TEST(IdleWorkersTest, HandsConnectionsOnlyToWaitingWorkersLatestFirst)
{
    IdleWorkers idle(4);
    NextConnection next;
    next.socket = 7;
    next.settings = std::make_shared<const ServingSettings>(ServingSettings{"/srv/a"});
    // With nobody waiting, HandOver refuses and leaves `next` as it was, so the caller still holds
    // the connection.
    EXPECT_FALSE(idle.HandOver(next)) << "handed over with nobody waiting";
    EXPECT_EQ(next.socket, 7);
    EXPECT_EQ(next.settings->docRoot, "/srv/a");

    std::future<NextConnection> first = AwaitOnThread(idle, kLongWait);
    // Polling ensures the first worker is registered before the second starts. Without it, "latest
    // first" could not be told from arrival order.
    ASSERT_TRUE(WaitUntil([&] { return idle.Waiting() >= 1; }));
    std::future<NextConnection> second = AwaitOnThread(idle, kLongWait);
    ASSERT_TRUE(WaitUntil([&] { return idle.Waiting() >= 2; }));

    // The second waiter, the latest one, must receive the connection while the first keeps
    // waiting.
    ASSERT_TRUE(idle.HandOver(next));
    const NextConnection taken = second.get();
    EXPECT_EQ(taken.socket, 7);
    EXPECT_EQ(taken.settings->docRoot, "/srv/a");
    EXPECT_EQ(idle.Waiting(), 1u);

    next.socket = 8;
    ASSERT_TRUE(idle.HandOver(next));
    EXPECT_EQ(first.get().socket, 8);
    EXPECT_EQ(idle.Waiting(), 0u);
}

TEST(IdleWorkersTest, WaitsEndAtTheirTimeTheLimitAndEndAll)
{
    // A limit of 1 allows only one waiting worker at a time.
    IdleWorkers idle(1);
    NextConnection next;
    const auto start = Clock::now();
    EXPECT_FALSE(idle.Await(milliseconds(50), next));
    // A wait with no hand-over lasts at least its own time.
    EXPECT_GE(Clock::now() - start, milliseconds(50));
    EXPECT_EQ(idle.Waiting(), 0u);

    std::future<NextConnection> waiting = AwaitOnThread(idle, kLongWait);
    ASSERT_TRUE(WaitUntil([&] { return idle.Waiting() >= 1; }));
    const auto beyondLimit = Clock::now();
    EXPECT_FALSE(idle.Await(kLongWait, next)) << "a worker beyond the limit waited";
    // The 5000 ms bound is far below kLongWait, so passing shows that the worker over the limit
    // was refused at once instead of waiting.
    EXPECT_LT(Clock::now() - beyondLimit, milliseconds(5000));

    const auto ending = Clock::now();
    // EndAll must wake the waiting worker. After it, both Await and HandOver are refused.
    idle.EndAll();
    EXPECT_EQ(waiting.get().socket, -2);
    EXPECT_LT(Clock::now() - ending, milliseconds(5000)) << "EndAll left a worker waiting";
    EXPECT_EQ(idle.Waiting(), 0u);
    EXPECT_FALSE(idle.Await(kLongWait, next));
    next.socket = 9;
    EXPECT_FALSE(idle.HandOver(next));
}

// A worker whose connection ended takes the next one, and serves it from that
// connection's folder, with its log and level, its peer's port, and without
// the stop signal of the earlier run.
TEST_F(WorkerTest, AWaitingWorkerServesTheNextConnectionWithItsOwnSettings)
{
    // The script prints the peer's port and its folder's name. That shows which connection and
    // which root served the request.
    const std::string script = "<?php echo $_SERVER['REMOTE_PORT'], ' ', basename(__DIR__);";
    m_root.Write("port.php", script);
    TempFolder other(kFileTime);
    other.Write("port.php", script);
    other.Write("only-here.txt", "other folder");

    auto firstStop = std::make_shared<StopSignal>();
    int client = ConnectTo(m_listener.Port());
    // The first run logs nothing, but into m_log. The last check then shows that the second run
    // never wrote to this earlier log.
    m_listener.AcceptAndLaunch(m_root.Path(), LogNone, m_log.Log(), "index.html", "php", firstStop);
    SendText(client, "GET /port.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string firstBody = std::to_string(LocalPortOf(client)) + " " +
                                  m_root.Path().substr(m_root.Path().rfind('/') + 1);
    EXPECT_EQ(ReadToClose(client),
              WithConnectionLine(ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, firstBody), "close"));
    close(client);
    // The stop signal is raised only after the first connection closed. The second run must still
    // serve, so it does not carry this signal.
    firstStop->Raise();

    // The worker now waits; the next connection goes to it, not to a new one.
    const Workers& workers = m_listener.RequestWorkers();
    ASSERT_TRUE(WaitUntil([&] { return workers.Waiting() > 0; }));
    // Taken once a worker waits. An unchanged count after the next launch means the waiting worker
    // took the connection.
    const int running = workers.Running();

    LogCollector otherLog;
    client = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(other.Path(), LogBasic, otherLog.Log());
    EXPECT_EQ(workers.Running(), running) << "a new worker took the connection";
    // Two requests are pipelined. Only the last asks to close, so the first answer carries no
    // Connection line. The second request's file exists only in the other folder.
    SendText(
        client,
        "GET /port.php HTTP/1.1\r\nHost: localhost\r\n\r\nGET /only-here.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string secondBody = std::to_string(LocalPortOf(client)) + " " +
                                   other.Path().substr(other.Path().rfind('/') + 1);
    EXPECT_EQ(ReadToClose(client),
              ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, secondBody) +
                  WithConnectionLine(FileHead("text/plain", 12) + "other folder", "close"));
    close(client);
    // At LogBasic each request gives two stamped entries, the request line and the status, so two
    // requests give 4.
    EXPECT_EQ(CountStamps(otherLog.WaitForEntries(4)), 4u);
    EXPECT_EQ(m_log.Text(), "") << "the earlier connection's log got entries";
}
