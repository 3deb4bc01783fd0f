// Connections that never send a byte hold no thread while they wait: other
// clients are served meanwhile, and each idle one is closed, unanswered (it
// asked nothing), once its head time-out has run out.
//
// The idle clients live in a child process: with both ends of 500
// connections, one process would come close to its usual limit of 1024
// descriptors.
#include "load_support.h"

#include "connection/serving_threads.h"

#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
const std::size_t kIdleConnections = 500;
const std::size_t kServedMeanwhile = 100;
const std::size_t kMeanwhileClients = 20;
// Long enough that opening the idle connections and serving the others
// ends well before it.
const auto kHeadTimeout = 4000ms;
// Bounds each wait of either process for the other.
const int kWaitMs = 20000;

const std::string kSmall = "served while others idle\n";
const std::string kRequest = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";

// What the idle clients report.
struct IdleReport
{
    int connected = 0;       // connections made
    int answeredEarly = 0;   // readable when the others had been served
    int closedUnanswered = 0; // got no byte, then the close
    int firstWrong = -1;     // index of the first connection that did not
};

bool WaitReadable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, kWaitMs) == 1;
}

// The child's whole life. It was forked from a process with threads, so it
// keeps to system calls: no allocation, no locks.
[[noreturn]] void RunIdleClients(unsigned short port, const std::string& expected, int report,
                                 int go)
{
    static int fds[kIdleConnections];
    static pollfd waits[kIdleConnections];
    IdleReport result;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{kWaitMs / 1000, 0};
    for (std::size_t i = 0; i < kIdleConnections; ++i)
    {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (fds[i] < 0 || connect(fds[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            break;
        waits[i] = {fds[i], POLLIN, 0};
        ++result.connected;
    }
    if (write(report, &result.connected, sizeof result.connected) < 0 || !WaitReadable(go))
        _exit(1);

    result.answeredEarly = poll(waits, static_cast<nfds_t>(result.connected), 0);
    char answer[512];
    for (int i = 0; i < result.connected; ++i)
    {
        std::size_t length = 0;
        ssize_t n = 0;
        while ((n = recv(fds[i], answer + length, sizeof answer - length, 0)) > 0)
            length += static_cast<std::size_t>(n);
        const bool exact = n == 0 && length == expected.size()
            && std::memcmp(answer, expected.data(), length) == 0;
        result.closedUnanswered += exact ? 1 : 0;
        if (!exact && result.firstWrong < 0)
            result.firstWrong = i;
        close(fds[i]);
    }
    const bool sent = write(report, &result, sizeof result) == sizeof result;
    _exit(sent ? 0 : 1);
}

class IdleTest : public LoadTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        UseShortTimeouts(kHeadTimeout, 1000ms, 1000ms);
        StartServing();
    }

    const ExpectedAnswer m_expected{FileHead("text/plain", kSmall.size()) + kSmall, ""};
};
} // namespace

TEST_F(IdleTest, OthersAreServedAndTheIdleAreClosedAfterTheTimeOut)
{
    const ProcessUsage before = CurrentUsage();
    const std::string badRequest;
    int report[2];
    int go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunIdleClients(m_listener.Port(), badRequest, report[1], go[0]);
    close(report[1]);
    close(go[0]);

    int connected = 0;
    ASSERT_TRUE(WaitReadable(report[0]));
    ASSERT_EQ(read(report[0], &connected, sizeof connected), static_cast<ssize_t>(sizeof connected));
    EXPECT_EQ(connected, static_cast<int>(kIdleConnections));
    // Each is accepted once its client has sent nothing for about a second,
    // then parked.
    EXPECT_TRUE(WaitUntil(
        [&] { return m_listener.Threads().Parked() == static_cast<std::size_t>(connected); },
        std::chrono::milliseconds(kWaitMs)));
    EXPECT_LT(CurrentUsage().threads, before.threads + kIdleConnections / 10)
        << "threads wait with the idle connections";

    FailureTally failures;
    RunOnThreads(kMeanwhileClients, kServedMeanwhile, [&](std::size_t i) {
        const std::string difference = FetchAndCompare(m_listener.Port(), kRequest, m_expected);
        if (!difference.empty())
            failures.Add("request " + std::to_string(i) + ": " + difference);
    });
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();

    ASSERT_EQ(write(go[1], "g", 1), 1);
    IdleReport result;
    ASSERT_TRUE(WaitReadable(report[0])) << "the idle clients did not report";
    ASSERT_EQ(read(report[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    close(go[1]);

    EXPECT_EQ(result.answeredEarly, 0) << "idle connections were let go before the others were served";
    EXPECT_EQ(result.closedUnanswered, connected)
        << "first answered or not closed: " << result.firstWrong;
    EXPECT_TRUE(WaitForThreadsToEnd(before.threads)) << "workers of idle connections still running";
    EXPECT_EQ(DescriptorsLeftOpen(before), "");
    EXPECT_EQ(FetchAndCompare(m_listener.Port(), kRequest, m_expected), "") << "served afterwards";
}
