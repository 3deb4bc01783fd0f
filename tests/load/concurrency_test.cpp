// Many clients at once, static files and scripts mixed, a request per
// connection or many requests on each: every answer whole and exact, every
// request logged once, and afterwards the process serves on and holds no
// more threads, descriptors or memory than before.
#include "load_support.h"

#include <iostream>
#include <limits>
#include <malloc.h>
#include <regex>
#include <sstream>

namespace
{
const std::size_t kClients = 200;
const std::size_t kRequests = 20000;
// Run first, so what is set up once (engine, content types, thread stacks,
// allocator arenas of 200 threads) is in the baseline.
const std::size_t kWarmUpRequests = 2000;
// Requests per connection when connections are kept.
const std::size_t kSeriesLength = 25;
// Generous (about 5 MiB is usual); a leak of one receive buffer per request
// alone would be ~100 MB.
const std::size_t kResidentGrowthLimit = 16u << 20;

const std::size_t kLargeSize = (4u << 20) + 512 * 1024; // above the whole-file limit: streamed

std::string Repeat(const std::string& piece, std::size_t length)
{
    std::string text;
    while (text.size() < length)
        text += piece;
    text.resize(length);
    return text;
}

std::string EveryByte(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

const std::string kSmall = Repeat("small text file\n", 1024);
const std::string kPage = "<html><body>page</body></html>\n";
const std::string kBytes = EveryByte(64 * 1024);
const std::string kLarge = EveryByte(kLargeSize);
// Echoes what it was given, so a request whose data reached another
// request's script run shows.
const std::string kEchoScript =
    "<?php echo 'id=', $_GET['id'] ?? '', ' method=', $_SERVER['REQUEST_METHOD'],"
    " ' body=', file_get_contents('php://input');";

struct Planned
{
    std::string name;
    std::string request;
    ExpectedAnswer expected;
};

class ConcurrencyTest : public LoadTest
{
protected:
    void SetUp() override
    {
        m_root.Write("small.txt", kSmall);
        m_root.Write("page.html", kPage);
        m_root.Write("bytes.bin", kBytes);
        m_root.Write("large.bin", kLarge);
        m_root.Write("folder/index.html", kPage);
        m_root.Write("echo.php", kEchoScript);
        m_log->Attach([] {});
        StartServing(LogBasic, m_log);
        LearnScriptHead();
    }

    void TearDown() override
    {
        m_log->Detach();
        LoadTest::TearDown();
    }

    // The head of a script's answer up to its length, taken from one
    // request; the engine's own header lines are not ours to spell out.
    void LearnScriptHead()
    {
        const std::string marker = "\r\nserver: quorvel-2.0/PHP\r\ncontent-length: ";
        const std::string answer =
            Fetch("GET /echo.php?id=first HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const std::size_t at = answer.find(marker);
        ASSERT_EQ(answer.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << Printable(answer);
        ASSERT_NE(at, std::string::npos) << Printable(answer);
        m_scriptHead = answer.substr(0, at + marker.size());
        ASSERT_EQ(answer, ScriptAnswer("id=first method=GET body="));
    }

    std::string ScriptAnswer(const std::string& body) const
    {
        return m_scriptHead + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Request `index` of the mix: mostly small files, a quarter scripts,
    // now and then a file too large to be read whole.
    Planned Plan(std::size_t index) const
    {
        const std::string id = std::to_string(index);
        switch (index % 20)
        {
        case 0: case 1: case 2: case 3: case 4:
            return {"small file", "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {FileHead("text/plain", kSmall.size()), kSmall}};
        case 5:
            if (index % 200 == 5)
                return {"streamed file",
                        "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n",
                        {FileHead("application/octet-stream", kLarge.size()), kLarge}};
            return {"HEAD",
                    "HEAD /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {FileHead("text/plain", kSmall.size()), ""}};
        case 6: case 7:
            return {"page with query",
                    "GET /page.html?i=" + id + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {FileHead("text/html", kPage.size()), kPage}};
        case 8: case 9:
            return {"binary file",
                    "GET /bytes.bin HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {FileHead("application/octet-stream", kBytes.size()), kBytes}};
        case 10:
            return {"default document",
                    "GET /folder/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {FileHead("text/html", kPage.size()), kPage}};
        case 11:
            return {"missing file",
                    "GET /missing/" + id + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {Status(404, "Not found: /missing/" + id), ""}};
        case 12:
        {
            const std::string body = Repeat("form-" + id, 100 + index % 3000);
            return {"POST to a file",
                    "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    {FileHead("text/plain", kSmall.size()), kSmall}};
        }
        case 13: case 14: case 15:
            return {"script GET",
                    "GET /echo.php?id=" + id + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    {ScriptAnswer("id=" + id + " method=GET body="), ""}};
        default:
        {
            const std::string body = Repeat("payload-" + id + ";", 10 + index % 7000);
            return {"script POST",
                    "POST /echo.php?id=" + id +
                        " HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    {ScriptAnswer("id=" + id + " method=POST body=" + body), ""}};
        }
        }
    }

    // Runs requests [first, first + count) of the mix from kClients clients.
    void RunMix(std::size_t first, std::size_t count, FailureTally& failures)
    {
        RunOnThreads(kClients, count, [&](std::size_t i) {
            const Planned planned = Plan(first + i);
            const std::string difference =
                FetchAndCompare(m_listener.Port(), planned.request, planned.expected);
            if (!difference.empty())
                failures.Add(planned.name + " #" + std::to_string(first + i) + ": " + difference);
        });
    }

    // Runs requests [first, first + count) of the mix from kClients clients,
    // kSeriesLength on each connection: every other connection sends its
    // requests all at once.
    void RunMixOnPersistentConnections(std::size_t first, std::size_t count,
                                       FailureTally& failures)
    {
        RunOnThreads(kClients, count / kSeriesLength, [&](std::size_t series) {
            std::vector<std::string> requests;
            std::vector<ExpectedAnswer> expected;
            const std::size_t start = first + series * kSeriesLength;
            for (std::size_t i = start; i < start + kSeriesLength; ++i)
            {
                Planned planned = Plan(i);
                requests.push_back(std::move(planned.request));
                expected.push_back(std::move(planned.expected));
            }
            const bool pipelined = series % 2 == 1;
            const std::string difference =
                FetchSeriesAndCompare(m_listener.Port(), requests, expected, pipelined);
            if (!difference.empty())
                failures.Add(std::string(pipelined ? "pipelined" : "sequential") + " series from #"
                             + std::to_string(start) + ": " + difference);
        });
    }

    // Lines of the log, each checked to be a whole request or response
    // entry; returns {requests, responses}.
    std::pair<std::size_t, std::size_t> CountLogEntries(const std::string& log)
    {
        static const std::regex request(R"(\[[^\]]+\] (GET|HEAD|POST) /\S* HTTP/1\.1)");
        static const std::regex response(R"(\[[^\]]+\] HTTP/1\.1 (200 OK|404 Not found: /missing/\d+))");
        std::pair<std::size_t, std::size_t> counts{0, 0};
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line))
        {
            if (std::regex_match(line, request))
                ++counts.first;
            else if (std::regex_match(line, response))
                ++counts.second;
            else
                ADD_FAILURE() << "log line neither request nor response: " << Printable(line);
        }
        return counts;
    }

    // After a measured run of kRequests: once every worker has ended, the
    // log holds one request and one response entry per request, and the
    // process holds no more descriptors than `before` and not much more
    // memory.
    void ExpectRunSettled(std::size_t idleThreads, const ProcessUsage& before);

    // Keeps every entry of a run (the window's own keeps only the newest),
    // so each request's entries can be counted.
    std::shared_ptr<RequestLog> m_log =
        std::make_shared<RequestLog>(4 * kRequests, std::numeric_limits<std::size_t>::max());
    std::string m_scriptHead;
};

// What the process holds once the allocator has given back what it can.
ProcessUsage TrimmedUsage()
{
    malloc_trim(0);
    return CurrentUsage();
}

void ConcurrencyTest::ExpectRunSettled(std::size_t idleThreads, const ProcessUsage& before)
{
    // Workers post their last log entry after closing, so the log is whole
    // only once they have all ended.
    EXPECT_TRUE(WaitForThreadsToEnd(idleThreads)) << "workers still running";
    const auto [requests, responses] = CountLogEntries(m_log->TakeAll());
    EXPECT_EQ(requests, kRequests);
    EXPECT_EQ(responses, kRequests);

    const ProcessUsage after = TrimmedUsage();
    EXPECT_EQ(DescriptorsLeftOpen(before), "");
    EXPECT_LE(after.residentBytes, before.residentBytes + kResidentGrowthLimit)
        << "resident memory grew from " << before.residentBytes << " to " << after.residentBytes;
    std::cout << "resident before " << before.residentBytes / 1024 << " KiB, after "
              << after.residentBytes / 1024 << " KiB\n";
}
} // namespace

TEST_F(ConcurrencyTest, ManyClientsGetWholeAnswersAndTheProcessSettles)
{
    const std::size_t idleThreads = CurrentUsage().threads;
    FailureTally warmUpFailures;
    RunMix(0, kWarmUpRequests, warmUpFailures);
    ASSERT_EQ(warmUpFailures.Count(), 0u) << warmUpFailures.Sample();
    ASSERT_TRUE(WaitForThreadsToEnd(idleThreads)) << "workers still running";
    m_log->TakeAll();
    const ProcessUsage before = TrimmedUsage();

    FailureTally failures;
    RunMix(kWarmUpRequests, kRequests, failures);
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();
    ExpectRunSettled(idleThreads, before);

    const Planned next = Plan(0);
    EXPECT_EQ(FetchAndCompare(m_listener.Port(), next.request, next.expected), "")
        << "served afterwards";
}

TEST_F(ConcurrencyTest, ManyClientsOnPersistentConnections)
{
    // A client may take a while to check a large answer before it sends its
    // next request: far longer than that, the connection is kept waiting.
    // Each client ends its sending side after its last request, which ends
    // the wait at once.
    UseIdleTime(std::chrono::seconds(30));
    const std::size_t idleThreads = CurrentUsage().threads;
    // Every client keeps a connection in the warm-up too, so the baseline
    // holds as many workers' worth of allocator arenas as the run.
    FailureTally warmUpFailures;
    RunMixOnPersistentConnections(0, kClients * kSeriesLength, warmUpFailures);
    ASSERT_EQ(warmUpFailures.Count(), 0u) << warmUpFailures.Sample();
    ASSERT_TRUE(WaitForThreadsToEnd(idleThreads)) << "workers still running";
    m_log->TakeAll();
    const ProcessUsage before = TrimmedUsage();

    FailureTally failures;
    RunMixOnPersistentConnections(kClients * kSeriesLength, kRequests, failures);
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();
    ExpectRunSettled(idleThreads, before);
}
