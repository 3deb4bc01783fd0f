// Out of descriptors: a new connection waits in the listener's queue, the
// connection already open is served, and the pool of script processes lives
// on (the same keeper) though new processes' channels cannot be handed over
// meanwhile; once descriptors are free again all is served as before.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_table.h"
#include "service_fixture.h"

using namespace std::chrono_literals;

namespace
{
// Low enough to reach, and kept for the rest of this test's process (the
// hard limit may not be raised again); each test runs in a process of its
// own.
constexpr rlim_t kLimit = 256;
const std::string kFixedKeptAlive = "GET /fixed.php HTTP/1.1\r\n\r\n";
const std::string kFixedClosing = "GET /fixed.php HTTP/1.1\r\nConnection: close\r\n\r\n";

// One answer with a Content-Length on a kept connection.
std::string ReadOneAnswer(int fd)
{
    std::string answer;
    char byte;
    while (answer.find("\r\n\r\n") == std::string::npos && read(fd, &byte, 1) == 1)
        answer += byte;
    const std::size_t length = answer.find("content-length: ");
    if (length == std::string::npos)
        return answer;
    return answer + ReadBytes(fd, std::stoul(answer.substr(length + 16)));
}

bool Served(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && Body(answer) == "fixed";
}

using DescriptorExhaustionTest = ServiceTest;
} // namespace

TEST_F(DescriptorExhaustionTest, OpenConnectionsAndThePoolLiveOnAndNewOnesWait)
{
    const rlimit limit{kLimit, kLimit};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    m_root.Write("fixed.php", "<?php echo 'fixed';");
    ServiceOptions options = Options(1);
    options.timeouts.idle = 30s;
    const std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(options);
    const pid_t keeper = KeeperWith(before, 1);
    ASSERT_NE(keeper, 0);
    // Accepted and served while descriptors last.
    const int open = ConnectTo(m_service.Port());
    SendText(open, kFixedKeptAlive);
    ASSERT_TRUE(Served(ReadOneAnswer(open)));
    // A process just started, which the keeper replaces after a pause when
    // it ends before any run: time for the test to take back the descriptor
    // its end frees in the program.
    const pid_t first = *LiveChildren(keeper).begin();
    kill(first, SIGKILL);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::set<pid_t> now = LiveChildren(keeper);
            return now.size() == 1 && !now.count(first);
        },
        kProcessWait));
    const pid_t young = *LiveChildren(keeper).begin();
    const int waiting = ConnectTo(m_service.Port());
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);

    kill(young, SIGKILL);
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         std::chrono::steady_clock::now() < until && StillRuns(young);)
        std::this_thread::sleep_for(1ms);
    for (const auto until = std::chrono::steady_clock::now() + 50ms;
         std::chrono::steady_clock::now() < until;)
    {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            filler.push_back(fd);
        std::this_thread::sleep_for(1ms);
    }
    // Its replacements come while no descriptor is free for their channels.
    SendText(open, kFixedClosing);
    SendText(waiting, kFixedClosing);
    std::this_thread::sleep_for(500ms);
    for (const int fd : filler)
        close(fd);

    const std::string servedAfter = ReadToClose(open);
    EXPECT_TRUE(Served(servedAfter)) << servedAfter;
    const std::string waited = ReadToClose(waiting);
    EXPECT_TRUE(Served(waited)) << waited;
    EXPECT_TRUE(StillRuns(keeper));
    EXPECT_TRUE(Served(Exchange(kFixedClosing)));
    EXPECT_EQ(m_service.State().scriptsDown, "");
    EXPECT_EQ(m_log.Text().find("PHP processes lost"), std::string::npos) << m_log.Text();
    close(open);
    close(waiting);
}
