// Scripts run side by side in the pool's processes, each answer goes to its
// own client, and static files do not wait for a script.
#include "worker_fixture.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
const int kParallelRequests = 50;

std::string Page(const std::string& body)
{
    return ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, body);
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

using PhpConcurrencyTest = WorkerTest;
} // namespace

TEST_F(PhpConcurrencyTest, ParallelRequestsEachGetTheirOwnAnswer)
{
    // Each run notes its start and end: every run does both, once.
    m_root.Write("echo.php", "<?php $log = __DIR__ . '/runs.log'; $id = $_GET['id'];"
                             "file_put_contents($log, \"$id+\\n\", FILE_APPEND | LOCK_EX);"
                             "usleep(1000); echo \"request $id\";"
                             "file_put_contents($log, \"$id-\\n\", FILE_APPEND | LOCK_EX);");
    std::vector<int> clients;
    for (int id = 0; id < kParallelRequests; ++id)
    {
        clients.push_back(Open());
        SendText(clients.back(),
                 "GET /echo.php?id=" + std::to_string(id) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    for (int id = 0; id < kParallelRequests; ++id)
    {
        EXPECT_EQ(ReadToClose(clients[id]), Page("request " + std::to_string(id))) << "request " << id;
        close(clients[id]);
    }

    const std::vector<std::string> runs = Lines(m_root.Path() + "/runs.log");
    ASSERT_EQ(runs.size(), 2u * kParallelRequests);
    std::multiset<std::string> seen(runs.begin(), runs.end());
    for (int id = 0; id < kParallelRequests; ++id)
    {
        EXPECT_EQ(seen.count(std::to_string(id) + "+"), 1u) << "request " << id;
        EXPECT_EQ(seen.count(std::to_string(id) + "-"), 1u) << "request " << id;
    }
}

TEST_F(PhpConcurrencyTest, StaticFileServedWhileAScriptRuns)
{
    // The script runs until the test releases it (or, if the test fails
    // part-way, until its own time limit).
    m_root.Write("slow.php", "<?php touch(__DIR__ . '/started'); $until = time() + 10;"
                             "while (!file_exists(__DIR__ . '/release') && time() < $until)"
                             " { usleep(5000); clearstatcache(); } echo 'slow';");
    m_root.Write("static.txt", "static");

    const int slowClient = Open();
    SendText(slowClient, "GET /slow.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(WaitForFile(m_root.Path() + "/started"));

    EXPECT_EQ(Exchange("GET /static.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              FileHead("text/plain", 6) + "static");
    char byte;
    EXPECT_EQ(recv(slowClient, &byte, 1, MSG_DONTWAIT), -1) << "the script answered before its release";

    m_root.Write("release", "");
    EXPECT_EQ(ReadToClose(slowClient), Page("slow"));
    close(slowClient);
}
