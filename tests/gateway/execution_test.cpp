// How scripts run: the "#!" first line, the execution time limit, signal
// handling across requests, and requests from several threads in turn.
#include <climits>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// The tests' INI file turns cgi.check_shebang_line on (see the test main).
TEST(GatewayShebangLine, FirstLineIsSkippedAndCountedInLineNumbers)
{
    ScriptFolder folder;
    const std::string path = folder.write(
        "#!/usr/bin/php -q\r\n"
        "<?php echo 'line ', __LINE__, \"\\n\"; trigger_error('second line', E_USER_WARNING);\n");

    const Response response = run(Request(path, folder.Path()));

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body.find("#!"), std::string::npos) << response.body;
    EXPECT_EQ(response.body.substr(0, 7), "line 2\n") << response.body;
    EXPECT_NE(response.body.find("second line in " + path + " on line 2"), std::string::npos)
        << response.body;
}

// Wall-clock bound of the loop, far above the one second of CPU time the
// script allows itself, so that the test ends even if the limit fails.
TEST(GatewayTimeLimit, EndlessLoopIsStoppedAndTheNextRequestRuns)
{
    ScriptFolder folder;
    const std::string loop =
        folder.write("<?php set_time_limit(1); echo 'looping';"
                     " $giveUp = microtime(true) + 60; while (microtime(true) < $giveUp) { }"
                     " echo ' loop ended by itself';");

    const Response stopped = run(Request(loop, folder.Path()));

    EXPECT_NE(stopped.result, 0);
    EXPECT_EQ(stopped.body.substr(0, 7), "looping") << stopped.body;
    EXPECT_EQ(stopped.body.find("loop ended by itself"), std::string::npos) << stopped.body;
    EXPECT_NE(stopped.body.find("Maximum execution time of 1 second exceeded"), std::string::npos)
        << stopped.body;

    const Response next = run(Request(folder.write("<?php echo 'next';"), folder.Path()));
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.body, "next");
}

// The library leaves the engine's signal handlers installed from one request
// to the next instead of installing them at every start: what a script sets
// must not outlive its request. A script's pcntl_signal() makes the system
// ignore SIGUSR1 while it runs, and only then.
bool signalIgnored(int signal)
{
    struct sigaction current
    {
    };
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

TEST(GatewaySignals, WhatAScriptSetsEndsWithItsRequest)
{
    ScriptFolder folder;
    const Response ignoring = run(Request(
        folder.write("<?php pcntl_signal(SIGUSR1, SIG_IGN); exec('kill -USR1 ' . getmypid());"
                     " echo 'still here';"),
        folder.Path()));
    EXPECT_EQ(ignoring.body, "still here");
    EXPECT_FALSE(signalIgnored(SIGUSR1));
}

TEST(GatewayThreads, RequestsFromSeveralThreadsInTurnAllRunRight)
{
    constexpr int kThreads = 4;
    constexpr int kRequestsPerThread = 6;
    ScriptFolder folder;
    const std::string path = folder.write(
        "<?php $n = (int)$_GET['n']; echo $_GET['id'], ':', array_sum(range(1, $n)), ':', getenv('HTTP_HOST');");
    std::mutex gatewayLock; // one request in the library at a time, as its callers must
    std::vector<std::string> failures[kThreads];

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i)
            {
                const int n = 10 * t + i + 1;
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                Request request(path, folder.Path());
                request.set("QUERY_STRING", "id=" + id + "&n=" + std::to_string(n))
                    .set("HTTP_HOST", "host" + std::to_string(t));
                Response response;
                {
                    std::lock_guard<std::mutex> hold(gatewayLock);
                    response = run(request);
                }
                const std::string expected =
                    id + ":" + std::to_string(n * (n + 1) / 2) + ":host" + std::to_string(t);
                if (response.result != 0 || response.body != expected)
                {
                    failures[t].push_back("expected " + expected + ", got " +
                                          std::to_string(response.result) + " " + response.output);
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }

    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    }
}

// Every script starts in its own folder, whether the library moves back to
// the caller's folder after each script or stays where the script left it:
// then neither the folder of the script before, nor a script's own chdir(),
// nor a folder removed and made again under the same name may show.
class GatewayScriptFolder : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(getcwd(callerFolder_, sizeof callerFolder_), nullptr); }
    void TearDown() override
    {
        extStayInScriptFolders(0);
        ASSERT_EQ(chdir(callerFolder_), 0);
    }

    // Makes the folder `name` in the site with a data file holding `data`.
    static void makeFolder(const ScriptFolder& site, const std::string& name,
                           const std::string& data)
    {
        site.MakeFolder(name);
        site.Write(name + "/data.txt", data);
    }
    // Runs the script `name` in the folder `folder`, which tells where it
    // started, then moves elsewhere.
    static std::string runIn(const ScriptFolder& site, const std::string& folder,
                             const std::string& name)
    {
        const std::string path = site.Write(
            folder + "/" + name + ".php",
            "<?php echo basename(getcwd()), ':', file_get_contents('data.txt'); chdir('/');");
        return run(Request(path, site.Path())).body;
    }

    char callerFolder_[PATH_MAX] = {};
};

TEST_F(GatewayScriptFolder, EveryScriptStartsInItsOwnFolder)
{
    for (const bool stay : {false, true})
    {
        SCOPED_TRACE(stay ? "staying in script folders" : "moving back to the caller");
        extStayInScriptFolders(stay ? 1 : 0);
        ScriptFolder site;
        makeFolder(site, "a", "first");
        makeFolder(site, "b", "second");

        EXPECT_EQ(runIn(site, "a", "one"), "a:first");
        EXPECT_EQ(runIn(site, "a", "two"), "a:first");
        EXPECT_EQ(runIn(site, "b", "three"), "b:second");
        std::filesystem::remove_all(site.Path() + "/b");
        makeFolder(site, "b", "made again");
        EXPECT_EQ(runIn(site, "b", "four"), "b:made again");

        // The request's end runs where the process is by then.
        const std::string lastWords = site.Write(
            "a/five.php", "<?php register_shutdown_function(function () { echo getcwd(); });");
        EXPECT_EQ(run(Request(lastWords, site.Path())).body,
                  stay ? site.Path() + "/a" : std::string(callerFolder_));

        char now[PATH_MAX];
        ASSERT_NE(getcwd(now, sizeof now), nullptr);
        if (!stay)
        {
            EXPECT_STREQ(now, callerFolder_) << "the caller's folder is given back";
        }
    }
}

} // namespace
