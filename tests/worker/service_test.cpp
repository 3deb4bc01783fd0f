// The service as a whole, driven as the window and the terminal drive it:
// Start with its options and what a failed one says, Stop, the processes
// that run scripts, the log of the engine's start, the settings published
// while it runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection/serving_threads.h"
#include "loopback_client.h"
#include "php/script_pool.h"
#include "process_table.h"
#include "service/service.h"
#include "service_fixture.h"
#include "worker_fixture.h"

using namespace std::chrono_literals;

namespace
{
const char* const kCannotStartPool = "Cannot start the PHP processes: ";
const std::string kHelloRequest = "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A client connected to `host` (an IPv4 or IPv6 address) at `port`; -1
// when it cannot connect.
int ConnectVia(const char* host, int port)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET, host, &v4.sin_addr) == 1)
    {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
    }
    else if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1)
    {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
    }
    else
    {
        return -1;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// True when this machine has `host` (an IPv4 or IPv6 address) to listen on.
bool HasAddress(const char* host)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(sockaddr_in);
    address.ss_family = AF_INET;
    if (inet_pton(AF_INET, host, &reinterpret_cast<sockaddr_in&>(address).sin_addr) != 1)
    {
        address.ss_family = AF_INET6;
        length = sizeof(sockaddr_in6);
        inet_pton(AF_INET6, host, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool has = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (fd >= 0)
        close(fd);
    return has;
}

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

const std::string kHelloAnswer = FileHead("text/plain", 6) + "hello\n";
} // namespace

// This computer only by default: the loopback addresses of both families
// and no other, not even another loopback one; every address when other
// computers may connect.
TEST_F(ServiceTest, StartListensWhereItsScopeSaysAndStopCloses)
{
    struct Case
    {
        const char* name;
        ListenScope scope;
        std::vector<std::pair<const char*, bool>> reached; // address, reached
    };
    const Case cases[] = {
        {"this computer",
         ListenScope::ThisComputer,
         {{"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", false}}},
        {"every interface",
         ListenScope::AllInterfaces,
         {{"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", true}}},
    };
    EXPECT_EQ(ServiceOptions().scope, ListenScope::ThisComputer);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServiceOptions options = Options();
        options.scope = c.scope;
        Start(options);
        const int port = m_service.Port();
        EXPECT_NE(port, 0);
        EXPECT_FALSE(PortIsFree(port));
        EXPECT_NE(m_service.Scripts(), nullptr);
        EXPECT_EQ(m_service.Scope(), c.scope);
        for (const auto& [address, reached] : c.reached)
        {
            SCOPED_TRACE(address);
            if (!HasAddress(address))
                continue;
            const int fd = ConnectVia(address, port);
            EXPECT_EQ(fd >= 0, reached);
            if (fd < 0)
                continue;
            SendText(fd, kHelloRequest);
            EXPECT_EQ(ReadBytes(fd, kHelloAnswer.size()), kHelloAnswer);
            close(fd);
        }
        m_service.Stop();
        EXPECT_FALSE(m_service.Running());
        EXPECT_EQ(m_service.Port(), 0);
        EXPECT_EQ(m_service.Scripts(), nullptr);
        EXPECT_TRUE(PortIsFree(port));
    }
}

TEST(PortNumberOf, TakesADecimalNumberOrAServiceName)
{
    struct Case
    {
        const char* text;
        std::optional<unsigned short> port;
    };
    const Case cases[] = {
        {"8080", 8080},          {" 8080", 8080},
        {"+8080", 8080},         {"0", 0},
        {"65535", 65535},        {"http", 80},
        {"", std::nullopt},      {"80abc", std::nullopt},
        {"65536", std::nullopt}, {"-1", std::nullopt},
        {"0x50", std::nullopt},  {"8080 ", std::nullopt},
        {"+", std::nullopt},     {"nosvc", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(PortNumberOf(c.text), c.port);
    }
}

// The listener comes first: text that names no port starts nothing.
TEST_F(ServiceTest, TextThatIsNoPortFailsToStartAndStartsNothing)
{
    const std::set<pid_t> keepers = LiveChildren(getpid(), kKeeperName);
    struct Case
    {
        const char* port;
    };
    const Case cases[] = {{""}, {"80abc"}, {"65536"}, {"-1"}, {"0x50"}, {"nosvc"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("port text '") + c.port + "'");
        ServiceOptions options = Options();
        options.port = c.port;
        const std::optional<StartFailure> failure = m_service.Start(options);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, std::string("Could not start listener at port ") + c.port);
        EXPECT_FALSE(m_service.Running());
        EXPECT_EQ(m_service.Scripts(), nullptr);
    }
    EXPECT_EQ(LiveChildren(getpid(), kKeeperName), keepers) << "a keeper was started";
}

TEST_F(ServiceTest, APortInUseFailsWithTheSystemsReason)
{
    PortBlocker other;
    ASSERT_NE(other.Port(), 0);
    ServiceOptions options = Options();
    options.port = std::to_string(other.Port());
    const std::optional<StartFailure> failure = m_service.Start(options);
    ASSERT_TRUE(failure);
    const std::string message = "Could not start listener at port " + options.port;
    EXPECT_EQ(failure->message, message);
    EXPECT_EQ(failure->reason, "Address already in use");
    EXPECT_EQ(failure->Line(), message + ": Address already in use");
    EXPECT_FALSE(m_service.Running());
    EXPECT_EQ(m_service.Scripts(), nullptr);
}

TEST_F(ServiceTest, APoolThatCannotStartFailsAndLeavesNothingRunning)
{
    struct Case
    {
        const char* name;
        std::string keeper;
    };
    const Case cases[] = {
        {"no such program", m_root.Path() + "/no-such-keeper"},
        {"a program that ends at once", "/bin/false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int port = FreePort();
        ServiceOptions options = Options();
        options.port = std::to_string(port);
        options.keeperProgram = c.keeper;
        const std::optional<StartFailure> failure = m_service.Start(options);
        ASSERT_TRUE(failure);
        const std::string& message = failure->message;
        EXPECT_EQ(message.rfind(kCannotStartPool, 0), 0u) << message;
        EXPECT_GT(message.size(), std::string(kCannotStartPool).size()) << "no reason";
        EXPECT_EQ(message.find(kCannotStartPool, 1), std::string::npos) << message;
        EXPECT_FALSE(m_service.Running());
        EXPECT_EQ(m_service.Scripts(), nullptr);
        EXPECT_TRUE(PortIsFree(port)) << "the listener stays open";
    }
}

TEST_F(ServiceTest, StartingWhileRunningFailsAndKeepsServing)
{
    Start(Options());
    const int port = m_service.Port();
    const std::optional<StartFailure> again = m_service.Start(Options());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, "The service runs already");
    EXPECT_EQ(m_service.Port(), port);
    EXPECT_EQ(Exchange(kHelloRequest), kHelloAnswer);
}

// Kept-alive connections each hold a descriptor: the usual soft limit of
// 1024 would refuse connections long before the system does.
TEST_F(ServiceTest, StartRaisesTheDescriptorLimitToTheHardLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit lowered = limit;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    Start(Options());

    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(now.rlim_cur, limit.rlim_max);
}

TEST_F(ServiceTest, StartRunsItsNumberOfProcessesAndStopLetsThemGo)
{
    std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(Options(2));
    const pid_t keeper = KeeperWith(before, 2);
    ASSERT_NE(keeper, 0) << "no keeper with 2 serving processes";
    ASSERT_NE(m_service.Scripts(), nullptr);
    EXPECT_EQ(m_service.Scripts()->Processes(), 2);

    // Scripts run in those processes, not in the program's.
    const std::string pid =
        Body(Exchange("GET /pid.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    std::set<std::string> serving;
    for (const pid_t process : LiveChildren(keeper))
        serving.insert(std::to_string(process));
    EXPECT_TRUE(serving.count(pid)) << "the script ran in process " << pid;

    m_service.Stop();
    EXPECT_EQ(m_service.Scripts(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !StillRuns(keeper); }, kProcessWait))
        << "the pool outlives Stop";

    // A new number takes effect at the next Start.
    before = LiveChildren(getpid(), kKeeperName);
    Start(Options(3));
    EXPECT_NE(KeeperWith(before, 3), 0) << "no keeper with 3 serving processes";
}

TEST_F(ServiceTest, StopLetsARunningScriptFinish)
{
    const std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(Options());
    const pid_t keeper = KeeperWith(before, 1);
    ASSERT_NE(keeper, 0);
    LoopbackClient client(m_service.Port(),
                          "GET /slow.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // The request is in the log once its worker has read it.
    ASSERT_EQ(m_log.WaitForEntries(1), "[STAMP] GET /slow.php HTTP/1.1\n");

    m_service.Stop();
    ASSERT_TRUE(WaitUntil([&] { return client.Done(); }));
    EXPECT_EQ(Body(client.Response()), "finished");
    EXPECT_TRUE(WaitUntil([&] { return !StillRuns(keeper); }, kProcessWait))
        << "the pool outlives its last script";
}

// The engine starts in the pool's keeper at each Start; what it said then
// (here: an INI file that names a missing extension) is logged once for
// that Start, not again with a script's answer.
TEST_F(ServiceTest, WhatTheEngineSaysAtItsStartIsLoggedOncePerStart)
{
    m_root.Write("ini/broken.ini", "extension=quorvel_no_such_extension\n");
    const std::string said =
        "(no request) PHP Warning:  PHP Startup: Unable to load dynamic library "
        "'quorvel_no_such_extension'";
    // The leading separator keeps the engine's own folder in the search.
    const EnvironmentSetting scanFolder("PHP_INI_SCAN_DIR", ":" + m_root.Path() + "/ini");

    Start(Options());
    EXPECT_EQ(Occurrences(m_log.WaitForEntries(1), said), 1u) << m_log.Text();
    EXPECT_NE(Exchange("GET /pid.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
              "");
    const std::string afterScript = m_log.WaitForEntries(3);
    EXPECT_NE(afterScript.find("] GET /pid.php HTTP/1.1\n"), std::string::npos) << afterScript;
    EXPECT_NE(afterScript.find("] HTTP/1.1 200 OK\n"), std::string::npos) << afterScript;
    EXPECT_EQ(Occurrences(afterScript, said), 1u) << afterScript;

    m_service.Stop();
    Start(Options());
    EXPECT_EQ(Occurrences(m_log.WaitForEntries(4), said), 2u) << m_log.Text();
}

TEST_F(ServiceTest, StopThenStartAgainOnTheSamePortAfterServing)
{
    Start(Options());
    const int port = m_service.Port();
    EXPECT_EQ(Exchange(kHelloRequest), kHelloAnswer);

    m_service.Stop();
    ServiceOptions options = Options();
    options.port = std::to_string(port);
    Start(options);
    EXPECT_EQ(m_service.Port(), port);
    EXPECT_EQ(Exchange(kHelloRequest), kHelloAnswer);
}

// Stop: a connection idle between requests closes at once, one in the middle
// of a request is answered and closes, and none takes a further request.
TEST_F(ServiceTest, StopClosesIdleConnectionsAndAnswersBusyOnesLast)
{
    // Waits far longer than the test: only Stop can close the idle one.
    ServiceOptions options = Options();
    options.timeouts.idle = 60s;
    Start(options);
    const std::shared_ptr<const ServingThreads> threads = m_service.Threads();
    const int idle = ConnectTo(m_service.Port());
    const int busy = ConnectTo(m_service.Port());

    SendText(idle, kHelloRequest);
    EXPECT_EQ(ReadBytes(idle, kHelloAnswer.size()), kHelloAnswer);
    SendText(busy, "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\ncontent-length: 4\r\n\r\nbo");
    // Two entries of the idle connection's exchange, one of the busy request.
    ASSERT_EQ(CountStamps(m_log.WaitForEntries(3)), 3u);
    // The idle one waits in the ready set, the busy one holds a thread.
    EXPECT_TRUE(WaitUntil([&] { return threads->Parked() == 1 && threads->Serving() == 1; }));

    m_service.Stop();
    pollfd closed{idle, POLLIN, 0};
    EXPECT_EQ(poll(&closed, 1, 5000), 1) << "the idle connection stays open after Stop";
    EXPECT_EQ(ReadToClose(idle), "");
    // The rest of the body, and a next request behind it that is not taken.
    SendText(busy, "dy" + kHelloRequest);
    EXPECT_EQ(ReadToClose(busy), WithConnectionLine(kHelloAnswer, "close"));
    close(idle);
    close(busy);
    EXPECT_TRUE(WaitUntil([&] { return threads->Serving() == 0 && threads->Parked() == 0; }));
}

// More clients at once than a short listen queue holds: every one is
// answered.
TEST_F(ServiceTest, ABurstOfClientsIsServedWhole)
{
    const int kClients = 150;
    Start(Options());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(m_service.Port(), kHelloRequest));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& client : clients)
            if (!client->Done())
                return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(MaskTags(clients[i]->Response()), kHelloAnswer) << "client " << i;
}

// Connections accepted after a Publish are served with its settings; one
// open before keeps those it was accepted with.
TEST_F(ServiceTest, PublishedSettingsServeTheConnectionsAcceptedAfterThem)
{
    ServiceOptions options = Options();
    options.timeouts.idle = 30s;
    Start(options);
    const int before = ConnectTo(m_service.Port());
    SendText(before, BareRequest("/"));
    const std::string notFound = Status(404, "Not found: /index.html");
    EXPECT_EQ(ReadBytes(before, notFound.size()), notFound);

    ServingSettings published = options.settings;
    published.defaultDoc = "hello.txt";
    m_service.Publish(published);
    EXPECT_EQ(m_service.Published()->defaultDoc, "hello.txt");
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
              WithConnectionLine(kHelloAnswer, "close"));
    SendText(before, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ReadToClose(before), WithConnectionLine(notFound, "close"));
    close(before);
}

// The options' time-outs bound each connection (the server waits 30 s for a
// head by default).
TEST_F(ServiceTest, ConnectionsWaitAsLongAsTheOptionsSay)
{
    ServiceOptions options = Options();
    options.timeouts.head = 300ms;
    Start(options);
    const int silent = ConnectTo(m_service.Port());
    pollfd closed{silent, POLLIN, 0};
    EXPECT_EQ(poll(&closed, 1, 10000), 1) << "a silent client is not let go";
    EXPECT_EQ(ReadToClose(silent), "") << "a silent client asked nothing";
    close(silent);
}
