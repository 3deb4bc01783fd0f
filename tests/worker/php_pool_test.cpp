// Scripts in the pool's processes: side by side, one session's requests at
// once, a script asking its own server, a process that dies under its
// script, a client that left before its script started, and no pool at all.
#include "worker_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "php/script_pool.h"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kEndedAbnormally = "Server Error - Script ended abnormally";

std::string Page(const std::string& body)
{
    return ScriptPage(kOk, kHtmlHeader, body);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A script that notes it started, then runs until the test releases it (or
// its own bound passes).
const std::string kHeldScript =
    "<?php touch(__DIR__ . '/started-' . $_GET['id']); $until = time() + 10;"
    " while (!file_exists(__DIR__ . '/release') && time() < $until) { usleep(5000); clearstatcache(); }"
    " echo 'held ', $_GET['id'];";

using PhpPoolTest = WorkerTest;
} // namespace

TEST_F(PhpPoolTest, SlowScriptsRunSideBySide)
{
    m_root.Write("slow.php", "<?php usleep(800000); echo 'slow ', $_GET['id'];");
    const int first = Open();
    const int second = Open();
    const Clock::time_point start = Clock::now();
    SendText(first, BareRequest("/slow.php?id=1"));
    SendText(second, BareRequest("/slow.php?id=2"));
    EXPECT_EQ(ReadToClose(first), Page("slow 1"));
    EXPECT_EQ(ReadToClose(second), Page("slow 2"));
    close(first);
    close(second);
    // One after the other they would take 1.6 s.
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

// Requests of one session that run at once each see the others' writes: the
// engine locks a session's file while a script holds the session.
TEST_F(PhpPoolTest, RequestsOfOneSessionAtOnceLoseNoWrite)
{
    TempFolder sessions;
    m_root.Write("count.php", "<?php session_save_path('" + sessions.Path() +
                                  "');"
                                  " session_id('shared'); session_start();"
                                  " $n = ($_SESSION['n'] ?? 0) + 1; usleep(50000);"
                                  " $_SESSION['n'] = $n; echo $n;");
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(Open());
    for (const int fd : clients)
        SendText(fd, BareRequest("/count.php"));
    std::vector<std::string> counts;
    for (const int fd : clients)
    {
        const std::string answer = ReadToClose(fd);
        close(fd);
        const std::size_t bodyStart = answer.find("\r\n\r\n");
        ASSERT_NE(bodyStart, std::string::npos) << answer;
        counts.push_back(answer.substr(bodyStart + 4));
    }
    std::sort(counts.begin(), counts.end());
    // Without the lock two of them would read the same count.
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The inner request runs while the script that asked for it waits.
TEST_F(PhpPoolTest, ScriptFetchesAPageFromItsOwnServer)
{
    m_root.Write("outer.php", "<?php echo 'outer got: ', file_get_contents("
                              "'http://127.0.0.1:' . $_GET['port'] . '/inner.php?from=outer');");
    m_root.Write("inner.php", "<?php echo 'inner for ', $_GET['from'];");
    const int outer = Open();
    SendText(outer, BareRequest("/outer.php?port=" + std::to_string(m_listener.Port())));
    // The script's own connection.
    m_listener.AcceptAndLaunch(m_root.Path(), LogNone, m_log.Log());
    EXPECT_EQ(ReadToClose(outer), Page("outer got: inner for outer"));
    close(outer);
}

// The client gets a 500 that says so, or, once part of a streamed answer is
// out, a cut answer; the log says how the process ended; the next request
// is served.
TEST_F(PhpPoolTest, ProcessThatDiesAnswers500AndTheNextIsServed)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::string expected;
        std::string failure; // what the log says after "Script failed: "
    };
    const std::string diedOf = "its process ended abnormally: ";
    const std::vector<Case> cases = {
        {"killed", "<?php echo 'partial'; posix_kill(posix_getpid(), 9);",
         Status(500, kEndedAbnormally), diedOf + "signal 9 (Killed)"},
        {"aborted", "<?php posix_kill(posix_getpid(), 6);", Status(500, kEndedAbnormally),
         diedOf + "signal 6 (Aborted)"},
        {"C stack overflow through an internal function",
         "<?php function f($x) { return array_map('f', [$x]); } f(1);",
         Status(500, kEndedAbnormally), diedOf + "signal 11 (Segmentation fault)"},
        // The child holds the process's end of the channel: the answer
        // comes when the process ends all the same.
        {"killed while a child it forked lives on",
         "<?php if (pcntl_fork() === 0) { sleep(30); exit; } posix_kill(posix_getpid(), 9);",
         Status(500, kEndedAbnormally), diedOf + "signal 9 (Killed)"},
        {"killed part-way through a streamed answer",
         "<?php echo 'partial'; ob_flush(); flush(); usleep(100000); posix_kill(posix_getpid(), 9);",
         kOk + "\r\n" + kHtmlHeader +
             "server: quorvel-2.0/PHP\r\ntransfer-encoding: chunked\r\n\r\n7\r\npartial\r\n",
         diedOf + "signal 9 (Killed)"},
    };
    m_root.Write("fine.php", "<?php echo 'fine';");
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A file of its own for each: the written files share one time, by
        // which the opcode cache tells a changed script.
        const std::string name = "case" + std::to_string(i) + ".php";
        m_root.Write(name, c.script);
        LogCollector collector;
        EXPECT_EQ(Exchange(BareRequest("/" + name), LogBasic, collector.Log()), c.expected);
        const std::string log = collector.WaitForEntries(3);
        EXPECT_NE(log.find("[STAMP] Script failed: " + c.failure + "\n"), std::string::npos)
            << "log: " << log;
        EXPECT_EQ(Exchange(BareRequest("/fine.php")), Page("fine"));
    }
}

// Clients that left while every process was busy: their scripts do not
// run; the one still waiting gets its answer.
TEST_F(PhpPoolTest, ClientThatLeftBeforeItsScriptStartedIsNotRun)
{
    std::shared_ptr<ScriptPool> pool = TestScriptPool();
    ASSERT_TRUE(pool);
    m_root.Write("held.php", kHeldScript);
    m_root.Write("append.php",
                 "<?php file_put_contents(__DIR__ . '/ran.log', $_GET['id'] . ' ', FILE_APPEND);"
                 " echo 'ran ', $_GET['id'];");
    std::vector<int> holders;
    for (int id = 0; id < pool->Processes(); ++id)
    {
        holders.push_back(Open());
        SendText(holders.back(), BareRequest("/held.php?id=" + std::to_string(id)));
    }
    for (int id = 0; id < pool->Processes(); ++id)
        ASSERT_TRUE(WaitForFile(m_root.Path() + "/started-" + std::to_string(id)));

    LogCollector waiting;
    std::vector<int> queued;
    for (const char* id : {"a", "b", "c"})
    {
        queued.push_back(Open(LogBasic, waiting.Log()));
        SendText(queued.back(), BareRequest(std::string("/append.php?id=") + id));
    }
    // Each request line is logged once its request is read.
    EXPECT_EQ(CountStamps(waiting.WaitForEntries(3)), 3u);
    close(queued[0]);
    close(queued[1]);

    m_root.Write("release", "");
    for (std::size_t id = 0; id < holders.size(); ++id)
    {
        EXPECT_EQ(ReadToClose(holders[id]), Page("held " + std::to_string(id)));
        close(holders[id]);
    }
    EXPECT_EQ(ReadToClose(queued[2]), Page("ran c"));
    close(queued[2]);
    EXPECT_EQ(ReadFile(m_root.Path() + "/ran.log"), "c ");
    const std::string log = waiting.WaitForEntries(6);
    std::size_t notRun = 0;
    for (std::size_t at = log.find("Script not run: the client left before it started\n");
         at != std::string::npos; at = log.find("Script not run", at + 1))
        ++notRun;
    EXPECT_EQ(notRun, 2u) << log;
}

TEST_F(PhpPoolTest, WithoutAPoolScriptsAre500)
{
    m_root.Write("page.php", "<?php echo 'page';");
    const int fd = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(SettingsFor(m_root.Path(), LogBasic),
                               m_listener.Run(m_log.Log(), nullptr, false));
    SendText(fd, BareRequest("/page.php"));
    EXPECT_EQ(ReadToClose(fd), Status(500, "Server Error"));
    close(fd);
    EXPECT_EQ(m_log.WaitForEntries(3),
              "[STAMP] GET /page.php HTTP/1.1\n[STAMP] HTTP/1.1 500 Server Error\n"
              "[STAMP] Script failed: no PHP processes were started\n");
}
