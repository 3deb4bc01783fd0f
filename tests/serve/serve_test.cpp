// The real program serving a folder from the terminal, with no display at
// all: what it serves, the log on its standard output at each level, a start
// that fails, the stored settings it falls back on, and its end on SIGTERM
// and on a terminal's Ctrl-C with none of its processes left.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_client.h"
#include "process_table.h"
#include "program_run.h"
#include "tag_mask.h"
#include "temp_folder.h"

namespace
{
const char* const kKeeperName = "quorvelplus-php";
// The site's files get this modification time, so hello.txt's validators are
// known but for its entity tag, which the log read here has masked.
const std::time_t kHelloTime = 1614834367;
const std::string kHelloHead =
    "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
    "content-length: 6\r\naccept-ranges: bytes\r\n"
    "last-modified: Thu, 04 Mar 2021 05:06:07 GMT\r\netag: " +
    kAnyTag +
    "\r\n"
    "cache-control: no-cache\r\nconnection: close\r\n\r\n";
// Each request asks to close its connection, so that the client's read to
// the close does not wait out the server's idle time.
const std::string kHelloRequest = "GET /hello.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
const auto kEndWait = std::chrono::seconds(20);

// The log with every "[stamp] " turned into "[T] " and its tags masked;
// what the engine said at its start (this machine's php.ini) left out.
std::string MaskedLog(const std::string& output)
{
    static const std::regex stamp(
        R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\] )");
    static const std::regex engine(R"(\[T\] \(no request\) [^\n]*\n)");
    return std::regex_replace(MaskTags(std::regex_replace(output, stamp, "[T] ")), engine, "");
}

// Sends `request` to 127.0.0.1:`port` and returns the whole answer.
std::string Fetch(int port, const std::string& request)
{
    LoopbackClient client(port, request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!client.Done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return client.Done() ? client.Response() : "(no answer)";
}

std::string Body(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "(no head)" : answer.substr(end + 4);
}

// True once none of `processes` runs any more, waiting a while for them.
bool AllEnded(const std::set<pid_t>& processes)
{
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (;;)
    {
        bool running = false;
        for (const pid_t pid : processes)
            running = running || StillRuns(pid);
        if (!running)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The pool's keeper under `program` and the processes under it, once
// `serving` of them serve.
std::set<pid_t> PoolOf(pid_t program, std::size_t serving)
{
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (;;)
    {
        std::set<pid_t> pool;
        for (const pid_t keeper : LiveChildren(program, kKeeperName))
        {
            pool.insert(keeper);
            for (const pid_t process : LiveChildren(keeper))
                pool.insert(process);
        }
        if (pool.size() == 1 + serving || std::chrono::steady_clock::now() >= deadline)
            return pool;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class ServeTest : public ::testing::Test
{
protected:
    ServeTest()
    {
        // A number of processes known beforehand, whatever the machine.
        std::ofstream(m_home.Path() + "/.QuorvelWebServer") << "QuorvelWebServerPhpProcesses=2\n";
        m_hello = m_site.Write("hello.txt", "hello\n");
        m_site.Write("warn.php", "<?php echo $u; echo 'ok';");
        m_site.Write("slow.php",
                     "<?php touch(__DIR__ . '/started'); usleep(700000); echo 'finished';");
    }

    // The program serving the site with `more` arguments, once it says
    // where; fails the test when it does not.
    std::unique_ptr<ProgramRun> Serve(std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments = {"--serve", m_site.Path(), "--port", "0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto run = std::make_unique<ProgramRun>(m_home.Path(), arguments);
        EXPECT_TRUE(run->WaitForOutput("(Ctrl-C stops)\n"))
            << "out: " << run->Output() << "\nerr: " << run->Errors();
        return run;
    }

    std::string Serving(const ProgramRun& run) const
    {
        return "Serving " + m_site.Path() + " at http://localhost:" + std::to_string(run.Port()) +
               "/ (Ctrl-C stops)\n";
    }

    TempFolder m_home;
    TempFolder m_site{kHelloTime};
    std::string m_hello;
};
} // namespace

TEST_F(ServeTest, ServesAPageAndAScriptAndPrintsTheirLog)
{
    const auto run = Serve();
    const int port = run->Port();
    ASSERT_NE(port, 0) << run->Output();
    EXPECT_EQ(MaskTags(Fetch(port, kHelloRequest)), kHelloHead + "hello\n");
    EXPECT_EQ(Body(Fetch(port, "GET /warn.php HTTP/1.1\r\nConnection: close\r\n\r\n")), "ok");
    ASSERT_TRUE(run->WaitForOutput("GET /warn.php"));

    run->Signal(SIGTERM);
    EXPECT_EQ(run->ExitStatus(), 0) << run->Errors();
    EXPECT_EQ(MaskedLog(run->Output()), Serving(*run) +
                                            "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 200 OK\n"
                                            "[T] GET /warn.php HTTP/1.1\n"
                                            "[T] PHP Warning:  Undefined variable $u in " +
                                            m_site.Path() +
                                            "/warn.php on line 1\n[T] HTTP/1.1 200 OK\nStopped\n");
}

TEST_F(ServeTest, PrintsTheLogAtTheLevelAsked)
{
    struct Case
    {
        const char* level;
        std::string log;
    };
    const std::string fullRequest =
        "[T] GET /hello.txt HTTP/1.1\nHost: t\r\nConnection: close\r\n\n";
    const Case cases[] = {
        {"none", ""},
        {"basic", "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 200 OK\n"},
        {"full", fullRequest + "[T] " + kHelloHead + "Content not logged...\n\n"},
        {"content", fullRequest + "[T] " + kHelloHead + "hello\n\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        const auto run = Serve({"--log", c.level});
        const int port = run->Port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(MaskTags(Fetch(port, kHelloRequest)), kHelloHead + "hello\n");
        if (!c.log.empty())
        {
            EXPECT_TRUE(run->WaitForOutput("200 OK"));
        }
        run->Signal(SIGTERM);
        EXPECT_EQ(run->ExitStatus(), 0);
        EXPECT_EQ(MaskedLog(run->Output()), Serving(*run) + c.log + "Stopped\n");
    }
}

TEST_F(ServeTest, AFolderThatCannotBeServedIsOneLineAndAFailure)
{
    struct Case
    {
        std::string folder;
        std::string reason;
    };
    const Case cases[] = {
        {m_site.Path() + "/missing", "No such file or directory"},
        {m_hello, "Not a directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        ProgramRun run(m_home.Path(), {"--serve", c.folder});
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_EQ(run.Errors(), "quorvelplus: cannot serve " + c.folder + ": " + c.reason + "\n");
        EXPECT_EQ(run.Output(), "");
    }
}

TEST_F(ServeTest, APortInUseIsOneLineAndAFailure)
{
    PortBlocker other;
    ASSERT_NE(other.Port(), 0);
    const std::string port = std::to_string(other.Port());
    ProgramRun run(m_home.Path(), {"--serve", m_site.Path(), "--port", port});
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_EQ(run.Errors(), "quorvelplus: Could not start listener at port " + port +
                                ": Address already in use\n");
    EXPECT_EQ(run.Output(), "");
}

// What is not given comes from the settings the window keeps.
TEST_F(ServeTest, TheStoredSettingsGiveWhatIsNotGiven)
{
    const int port = FreePort();
    std::ofstream(m_home.Path() + "/.QuorvelWebServer")
        << "QuorvelWebServerDocRoot=" << m_site.Path() << "\nQuorvelWebServerPort=" << port
        << "\nQuorvelWebServerDefaultDoc=hello.txt\nQuorvelWebServerPhpProcesses=3\n";
    ProgramRun run(m_home.Path(), {"--serve"});
    ASSERT_TRUE(run.WaitForOutput("(Ctrl-C stops)\n")) << run.Errors();
    EXPECT_EQ(run.Port(), port);
    EXPECT_EQ(Body(Fetch(port, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")), "hello\n");
    EXPECT_EQ(PoolOf(run.Pid(), 3).size(), 4u) << "not the stored number of PHP processes";
    run.Signal(SIGTERM);
    EXPECT_EQ(run.ExitStatus(), 0);
}

TEST_F(ServeTest, SigtermEndsTheProgramAndEveryPhpProcess)
{
    const auto run = Serve();
    ASSERT_EQ(Body(Fetch(run->Port(), "GET /warn.php HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "ok");
    const std::set<pid_t> pool = PoolOf(run->Pid(), 2);
    ASSERT_GE(pool.size(), 2u) << "no pool under the program";

    run->Signal(SIGTERM);
    EXPECT_EQ(run->ExitStatus(), 0) << run->Errors();
    EXPECT_TRUE(AllEnded(pool)) << "a PHP process outlives the program";
}

// A terminal's Ctrl-C reaches the whole job: the program stops as Stop does
// (the script running gets its answer), then ends with every process.
TEST_F(ServeTest, CtrlCLetsTheRunningScriptFinishThenEndsEverything)
{
    const auto run = Serve();
    const std::set<pid_t> pool = PoolOf(run->Pid(), 2);
    ASSERT_GE(pool.size(), 2u) << "no pool under the program";
    LoopbackClient slow(run->Port(), "GET /slow.php HTTP/1.1\r\nConnection: close\r\n\r\n");
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    while (!std::filesystem::exists(m_site.Path() + "/started") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    run->SignalGroup(SIGINT);
    EXPECT_EQ(run->ExitStatus(), 0) << run->Errors();
    ASSERT_TRUE(slow.Done());
    EXPECT_EQ(Body(slow.Response()), "finished");
    EXPECT_TRUE(AllEnded(pool)) << "a PHP process outlives the program";
}

TEST_F(ServeTest, HelpListsServeAndAMistakeIsOneLine)
{
    ProgramRun help(m_home.Path(), {"--help"});
    EXPECT_EQ(help.ExitStatus(), 0);
    EXPECT_NE(help.Output().find("quorvelplus --serve [FOLDER] [--port N] "
                                 "[--log none|basic|full|content]"),
              std::string::npos)
        << help.Output();

    ProgramRun mistake(m_home.Path(), {"--serve", "--log", "loud"});
    EXPECT_EQ(mistake.ExitStatus(), 2);
    EXPECT_EQ(mistake.Errors(), "quorvelplus: --log takes none, basic, full or content, not "
                                "\"loud\" (quorvelplus --help tells more)\n");
}

// The keeper lost while serving is started again, and the log says so; one
// that cannot start again is said on standard error until it can, while
// files are served throughout.
TEST_F(ServeTest, ALostKeeperIsStartedAgainAndOneThatCannotIsSaidOnStandardError)
{
    // The program beside a keeper the test can take away.
    TempFolder bin;
    const std::string program = bin.Path() + "/quorvelplus";
    std::filesystem::copy_file(QUORVEL_TEST_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string keeper = bin.Path() + "/" + kKeeperName;
    const std::string buildKeeper =
        std::filesystem::path(QUORVEL_TEST_PROGRAM).parent_path() / kKeeperName;
    std::filesystem::create_symlink(buildKeeper, keeper);
    ProgramRun run(m_home.Path(), {"--serve", m_site.Path(), "--port", "0"}, program);
    ASSERT_TRUE(run.WaitForOutput("(Ctrl-C stops)\n")) << run.Errors();
    const int port = run.Port();
    const std::set<pid_t> keepers = LiveChildren(run.Pid(), kKeeperName);
    ASSERT_EQ(keepers.size(), 1u);
    const auto errorsShow = [&run](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kEndWait;
        while (run.Errors().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return run.Errors().find(text) != std::string::npos;
    };
    const std::string script = "GET /warn.php HTTP/1.1\r\nConnection: close\r\n\r\n";

    std::filesystem::remove(keeper);
    kill(*keepers.begin(), SIGKILL);

    const std::string why = keeper + ": No such file or directory";
    EXPECT_TRUE(errorsShow("quorvelplus: PHP scripts cannot run (files are still served): " +
                           why + "\n"))
        << run.Errors();
    EXPECT_EQ(MaskTags(Fetch(port, kHelloRequest)), kHelloHead + "hello\n");
    EXPECT_EQ(Fetch(port, script).rfind("HTTP/1.1 500 Server Error\r\n", 0), 0u);

    std::filesystem::create_symlink(buildKeeper, keeper);
    EXPECT_TRUE(errorsShow("quorvelplus: PHP scripts run again\n")) << run.Errors();
    EXPECT_EQ(Body(Fetch(port, script)), "ok");
    run.Signal(SIGTERM);
    EXPECT_EQ(run.ExitStatus(), 0) << run.Errors();
    const std::string log = MaskedLog(run.Output());
    for (const std::string& line : std::vector<std::string>{
             "[T] PHP processes lost (the PHP process keeper ended: signal 9 (Killed)): starting"
             " them again\n",
          "[T] Cannot start the PHP processes: " + why + " (trying again)\n",
          std::string("[T] PHP processes started again\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
}
