// The keeper of the script processes lost while the service runs (killed,
// ended or stopped, by a script or from outside): a new one takes over, the
// requests waiting are served, and one that cannot start is said plainly
// until it can.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "process_table.h"
#include "service_fixture.h"

namespace
{
// ServedBy reads this request's answer body as a process id.
const std::string kPidRequest = "GET /pid.php HTTP/1.1\r\nConnection: close\r\n\r\n";
const std::string kLost = "PHP processes lost (the PHP process keeper ";
const std::string kStartedAgain = "PHP processes started again";

// True when the body equals the id of a live child of `keeper`, meaning the script ran under that
// keeper.
bool ServedBy(pid_t keeper, const std::string& answer)
{
    for (const pid_t process : LiveChildren(keeper))
        if (Body(answer) == std::to_string(process))
            return true;
    return false;
}

class KeeperLossTest : public ServiceTest
{
protected:
    // Waits until the log holds `part`.
    bool LogShows(const std::string& part)
    {
        // Entries arrive only after the service reacts, so the log is polled for up to
        // kProcessWait.
        return WaitUntil([&] { return m_log.Text().find(part) != std::string::npos; },
                         kProcessWait);
    }
};
} // namespace

TEST_F(KeeperLossTest, AKeeperAScriptEndsOrStopsIsReplaced)
{
    struct Case
    {
        const char* name;
        const char* signal;
        std::string lost; // after kLost
    };
    // Each script sends its signal to its parent process, the keeper. The text after kLost gives
    // the reason the log must show. A stopped keeper counts as lost, just like one that ended.
    const Case cases[] = {
        {"killed", "SIGKILL", "ended: signal 9 (Killed)"},
        {"ended", "SIGTERM", "ended: exit status 0"},
        {"stopped", "SIGSTOP", "was stopped: signal 19 (Stopped (signal))"},
    };
    // Holds every keeper seen so far. KeeperWith then finds only the new one and never an earlier
    // run's.
    std::set<pid_t> seen = LiveChildren(getpid(), kKeeperName);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_root.Write(std::string("end-keeper-") + c.name + ".php",
                     std::string("<?php posix_kill(posix_getppid(), ") + c.signal + ");");
        // Each case starts its own service with two processes and stops it at the end of the loop.
        Start(Options(2));
        const pid_t keeper = KeeperWith(seen, 2);
        ASSERT_NE(keeper, 0);
        seen.insert(keeper);

        // Its own answer depends on whether its process outlived the keeper.
        Exchange(std::string("GET /end-keeper-") + c.name + ".php HTTP/1.1\r\n\r\n");

        // Every case, the stopped one included, requires the old keeper to be gone before its
        // replacement is looked for.
        EXPECT_TRUE(WaitUntil([&] { return !StillRuns(keeper); }, kProcessWait));
        const pid_t next = KeeperWith(seen, 2);
        ASSERT_NE(next, 0) << "no new keeper";
        seen.insert(next);
        const std::string answer = Exchange(kPidRequest);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_TRUE(ServedBy(next, answer)) << answer;
        // The loss must be logged with its reason and "starting them again", and then the restart.
        EXPECT_TRUE(LogShows(kLost + c.lost + "): starting them again\n")) << m_log.Text();
        EXPECT_TRUE(LogShows("] " + kStartedAgain + "\n")) << m_log.Text();
        EXPECT_TRUE(m_service.State().running);
        // An empty scriptsDown means no start failure is being reported.
        EXPECT_EQ(m_service.State().scriptsDown, "");
        m_service.Stop();
    }
}

TEST_F(KeeperLossTest, RequestsWaitingForAProcessAreServedByTheNextKeeper)
{
    // The script marks that it began and then holds the single process for 30 s.
    m_root.Write("held.php", "<?php touch(__DIR__ . '/started'); sleep(30);");
    const std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(Options(1));
    const pid_t keeper = KeeperWith(before, 1);
    ASSERT_NE(keeper, 0);
    LoopbackClient held(m_service.Port(), "GET /held.php HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(WaitForFile(m_root.Path() + "/started"));
    std::vector<std::unique_ptr<LoopbackClient>> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.push_back(std::make_unique<LoopbackClient>(m_service.Port(), kPidRequest));
    // Each request line is logged once its request is read.
    ASSERT_EQ(CountStamps(m_log.WaitForEntries(3)), 3u) << m_log.Text();

    kill(keeper, SIGKILL);

    // Excluding the killed pid makes KeeperWith wait for its replacement.
    const pid_t next = KeeperWith({keeper}, 1);
    ASSERT_NE(next, 0) << "no new keeper";
    for (const auto& client : waiting)
    {
        ASSERT_TRUE(WaitUntil([&] { return client->Done(); }, kProcessWait));
        EXPECT_EQ(client->Response().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client->Response();
        EXPECT_TRUE(ServedBy(next, client->Response())) << client->Response();
    }
    ASSERT_TRUE(WaitUntil([&] { return held.Done(); }, kProcessWait));
    // The held request's process died with its keeper, so it must get a 500 while the queued ones
    // are served.
    EXPECT_EQ(MaskTags(held.Response()),
              ClosingStatus(500, "Server Error - Script ended abnormally"));
    EXPECT_NE(m_log.Text().find("Script failed: its process ended abnormally: its keeper ended\n"),
              std::string::npos)
        << m_log.Text();
}

// Files are still served meanwhile; scripts are refused at once with the
// reason, and the state says it, until a later try starts a keeper.
TEST_F(KeeperLossTest, AKeeperThatCannotStartAgainIsShownUntilItCan)
{
    // Under its own name, by which the process table shows it.
    std::filesystem::create_directory(m_root.Path() + "/bin");
    const std::string program = m_root.Path() + "/bin/" + kKeeperName;
    // The link gives the keeper the name LiveChildren searches for. Removing it below makes each
    // restart fail with "No such file or directory".
    std::filesystem::create_symlink(QUORVEL_TEST_KEEPER, program);
    std::atomic<int> told{0};
    // The lambda holds `told` by reference, so Detach at the end must run before `told` goes out
    // of scope.
    m_service.StateChanges()->Attach([&told] { ++told; });
    ServiceOptions options = Options(1);
    options.keeperProgram = program;
    const std::set<pid_t> before = LiveChildren(getpid(), kKeeperName);
    Start(options);
    const pid_t keeper = KeeperWith(before, 1);
    ASSERT_NE(keeper, 0);

    std::filesystem::remove(program);
    kill(keeper, SIGKILL);

    ASSERT_TRUE(WaitUntil([&] { return !m_service.State().scriptsDown.empty(); }, kProcessWait));
    const std::string why = program + ": No such file or directory";
    EXPECT_EQ(m_service.State().scriptsDown, why);
    EXPECT_TRUE(m_service.State().running);
    // At least two notices: one for the loss, one for the failed start.
    EXPECT_GE(told.load(), 2) << "the loss and the failure";
    // Scripts get a plain 500 at once while files are still served.
    EXPECT_EQ(MaskTags(Exchange(kPidRequest)), ClosingStatus(500, "Server Error"));
    EXPECT_EQ(Body(Exchange("GET /hello.txt HTTP/1.1\r\nConnection: close\r\n\r\n")), "hello\n");
    EXPECT_TRUE(LogShows("Cannot start the PHP processes: " + why + " (trying again)\n"))
        << m_log.Text();
    EXPECT_TRUE(LogShows("Script failed: " + why + "\n")) << m_log.Text();

    // Restoring the link lets a later retry succeed without restarting the service.
    std::filesystem::create_symlink(QUORVEL_TEST_KEEPER, program);
    EXPECT_TRUE(WaitUntil([&] { return m_service.State().scriptsDown.empty(); }, kProcessWait));
    EXPECT_EQ(Exchange(kPidRequest).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(LogShows("] " + kStartedAgain + "\n")) << m_log.Text();
    m_service.StateChanges()->Detach();
}
