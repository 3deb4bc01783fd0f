// The real window serving requests from a plain client on loopback, and the
// request log it shows at each level.

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"
#include "worker/connection/request_handler.h"
#include "worker/log/log_level.h"
#include "worker/log/request_log.h"
#include "worker/log/script_entries.h"
#include "worker/connection/worker_timeouts.h"
#include "worker/serve/file_reader.h"
#include "tests/worker/tag_mask.h"

namespace
{
const char* const kHelloRequest = "GET /hello.txt HTTP/1.1\r\nHost: t\r\n\r\n";
// hello.txt is given this modification time, so its validators are known
// but for its entity tag, which answers read here have masked.
const std::time_t kHelloTime = 1614834367;
const std::string kHelloValidators =
    "last-modified: Thu, 04 Mar 2021 05:06:07 GMT\r\netag: " + kAnyTag + "\r\n"
    "cache-control: no-cache\r\n";
const std::string kHelloHead =
    "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
    "content-length: 6\r\naccept-ranges: bytes\r\n" + kHelloValidators + "\r\n";
const std::string kHelloResponse = kHelloHead + "hello\n";
const std::string kHelloClosingResponse =
    "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
    "content-length: 6\r\naccept-ranges: bytes\r\n" + kHelloValidators
    + "connection: close\r\n\r\nhello\n";

// The log with every "[stamp] " prefix turned into "[T] ".
std::string MaskedLog(const WebServerMainProbe& probe)
{
    const wxString log = probe.LogView()->GetValue();
    const wxScopedCharBuffer utf8 = log.utf8_str();
    static const std::regex stamp(R"(\[[^\]\n]*\] )");
    return MaskTags(std::regex_replace(std::string(utf8.data(), utf8.length()), stamp, "[T] "));
}

// Between requests the workers wait this long here (seconds in the
// program): a client that reads to the close after an answer that keeps the
// connection is not held up.
const auto kServingIdleTime = std::chrono::milliseconds(100);

// A blocking client socket to 127.0.0.1:`port`; its reads give up after a
// few seconds. -1 when it cannot connect.
int ConnectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void SendText(int fd, const std::string& text)
{
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads `count` bytes, or what came before the close or the time-out.
std::string ReadBytes(int fd, std::size_t count)
{
    std::string received(count, '\0');
    std::size_t got = 0;
    while (got < count)
    {
        const ssize_t n = recv(fd, &received[got], count - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    received.resize(got);
    return MaskTags(received);
}

// Everything until the server closes; "(open)" when it did not close
// within the receive time-out.
std::string ReadToClose(int fd)
{
    std::string received;
    char piece[4096];
    for (;;)
    {
        const ssize_t n = recv(fd, piece, sizeof piece, 0);
        if (n > 0)
            received.append(piece, static_cast<std::size_t>(n));
        else
            return MaskTags(n == 0 ? received : received + "(open)");
    }
}

class ServingTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        WorkerTimeouts timeouts;
        timeouts.idle = kServingIdleTime;
        SetWorkerTimeoutsForTesting(timeouts);
        m_root = MakeSiteFolder();
        std::ofstream(m_root + "/hello.txt") << "hello\n";
        const timespec times[2] = {{kHelloTime, 0}, {kHelloTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (m_root + "/hello.txt").c_str(), times, 0), 0);
        OpenWindow();
        Probe().DocRootPicker()->SetPath(m_root);
    }

    // Starts the service on a free port and returns it.
    int Start()
    {
        Probe().PortText()->SetValue("0");
        Click(ID_START_BUTTON);
        return Probe().ListeningPort();
    }

    // Sends one request and returns the answer, running the window's event
    // loop meanwhile; then waits until the log holds `logEntries` entries.
    std::string Serve(int port, const std::string& request, int logEntries)
    {
        LoopbackClient client(port, request);
        EXPECT_TRUE(PumpUntil([&] { return client.Done(); }));
        PumpUntil([&] { return EntryCount() >= logEntries; });
        return MaskTags(client.Response());
    }

    int EntryCount() const
    {
        const std::string log = MaskedLog(Probe());
        int count = 0;
        for (std::size_t at = log.find("[T] "); at != std::string::npos;
             at = log.find("[T] ", at + 1))
            ++count;
        return count;
    }

    std::string HelloTag() const
    {
        struct stat state;
        EXPECT_EQ(stat((m_root + "/hello.txt").c_str(), &state), 0);
        return EntityTag(VersionOf(state));
    }

    void TearDown() override
    {
        SetWorkerTimeoutsForTesting(WorkerTimeouts{});
        WindowTest::TearDown();
    }

    // The served folder.
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};
}

TEST_F(ServingTest, LogShowsEachLevelsEntriesForARequest)
{
    struct Case
    {
        const char* name;
        int level;
        std::string request;
        std::string response;
        std::string log;
    };
    const std::string fullHead = "[T] GET /hello.txt HTTP/1.1\nHost: t\r\n\n";
    const std::string responseHead = "[T] " + kHelloHead;
    const std::string badPath = "GET /caf\xE9.txt HTTP/1.1\r\n\r\n";
    const std::string notFound = "Not found: /caf\xE9.txt";
    const Case cases[] = {
        {"None", LogNone, kHelloRequest, kHelloResponse, ""},
        {"Basic", LogBasic, kHelloRequest, kHelloResponse,
         "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 200 OK\n"},
        {"Full (no response content)", LogFull, kHelloRequest, kHelloResponse,
         fullHead + responseHead + "Content not logged...\n\n"},
        {"Full (with response content)", LogFullContent, kHelloRequest, kHelloResponse,
         fullHead + responseHead + "hello\n\n"},
        {"Basic, path that is not UTF-8", LogBasic, badPath,
         "HTTP/1.1 404 " + notFound +
             "\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\ncontent-length: " +
             std::to_string(notFound.size()) + "\r\n\r\n" + notFound,
         "[T] GET /caf\\xE9.txt HTTP/1.1\n[T] HTTP/1.1 404 Not found: /caf\\xE9.txt\n"},
        {"Basic, a range", LogBasic, "GET /hello.txt HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
         "content-length: 2\r\naccept-ranges: bytes\r\n" + kHelloValidators +
             "content-range: bytes 1-2/6\r\n\r\nel",
         "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 206 Partial Content\n"},
        {"Basic, revalidation", LogBasic,
         "GET /hello.txt HTTP/1.1\r\nIf-None-Match: " + HelloTag() + "\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nserver: quorvel-2.0\r\n" + kHelloValidators + "\r\n",
         "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 304 Not Modified\n"},
    };

    const int port = Start();
    ASSERT_NE(port, 0);
    MessageBoxAnswers confirmations({wxID_YES, wxID_YES});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PickLogLevel(c.level);
        ASSERT_EQ(Probe().LogLevel(), c.level);
        Probe().LogView()->Clear();
        const int entries = c.level == LogNone ? 0 : 2;
        EXPECT_EQ(Serve(port, c.request, entries), c.response);
        // Let any late text arrive before comparing.
        Pump();
        EXPECT_EQ(MaskedLog(Probe()), c.log);
    }
}

// PHP's messages in the window, after their request, at "Basic": as text,
// with the reason of a 511; a script warning in a loop costs the view one
// bounded group.
TEST_F(ServingTest, LogShowsPhpMessagesBesideTheirRequest)
{
    std::ofstream(Root() + "/warn.php") << "<?php echo $u; trigger_error(\"esc\\x1b[31m\", E_USER_WARNING); echo 'ok';";
    std::ofstream(Root() + "/fatal.php") << "<?php throw new RuntimeException('boom');";
    std::ofstream(Root() + "/flood.php") << "<?php for ($i = 0; $i < 10000; $i++) echo $u; echo 'ok';";
    const int port = Start();
    ASSERT_NE(port, 0);

    const std::string warn = Root() + "/warn.php";
    EXPECT_NE(Serve(port, "GET /warn.php HTTP/1.1\r\n\r\n", 4).find("\r\n\r\nok"), std::string::npos);
    Pump();
    EXPECT_EQ(MaskedLog(Probe()), "[T] GET /warn.php HTTP/1.1\n"
                                  "[T] PHP Warning:  Undefined variable $u in " + warn + " on line 1\n"
                                  "[T] PHP Warning:  esc\\x1B[31m in " + warn + " on line 1\n"
                                  "[T] HTTP/1.1 200 OK\n");

    Probe().LogView()->Clear();
    const std::string fatal = Root() + "/fatal.php";
    EXPECT_EQ(Serve(port, "GET /fatal.php HTTP/1.1\r\n\r\n", 4).substr(0, 37),
              "HTTP/1.1 511 Something bad happened\r\n");
    Pump();
    EXPECT_EQ(MaskedLog(Probe()),
              "[T] GET /fatal.php HTTP/1.1\n"
              "[T] PHP Fatal error:  Uncaught RuntimeException: boom in " + fatal + ":1\n"
              "Stack trace:\n#0 {main}\n  thrown in " + fatal + " on line 1\n"
              "[T] HTTP/1.1 511 Something bad happened\n"
              "[T] Script failed: PHP Fatal error:  Uncaught RuntimeException: boom in " + fatal + ":1\n");

    Probe().LogView()->Clear();
    const int entries = 1 + static_cast<int>(kMaxLoggedMessagesLines) + 2;
    EXPECT_NE(Serve(port, "GET /flood.php HTTP/1.1\r\n\r\n", entries).find("\r\n\r\nok"), std::string::npos);
    Pump();
    const std::string flood = MaskedLog(Probe());
    EXPECT_EQ(EntryCount(), entries);
    const std::string note = "[T] [\xE2\x80\xA6 "
                             + std::to_string(10000 - kMaxLoggedMessagesLines).insert(1, ",")
                             + " more messages not shown \xE2\x80\xA6]\n[T] HTTP/1.1 200 OK\n";
    ASSERT_GE(flood.size(), note.size());
    EXPECT_EQ(flood.substr(flood.size() - note.size()), note);
    // Within what the window lays out in one go.
    EXPECT_LE(static_cast<std::size_t>(Probe().LogView()->GetNumberOfLines()), kLogSliceLines);
    EXPECT_LE(flood.size(), kLogSliceBytes);
}

TEST_F(ServingTest, StopThenStartAgainOnTheSamePortAfterServing)
{
    const int port = Start();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Serve(port, kHelloRequest, 2), kHelloResponse);

    Click(ID_STOP_BUTTON);
    ASSERT_FALSE(Probe().Listening());
    Probe().PortText()->SetValue(wxString::Format("%d", port));
    MessageBoxAnswers boxes;
    Click(ID_START_BUTTON);
    EXPECT_TRUE(boxes.Shown().empty());
    ASSERT_TRUE(Probe().Listening());
    EXPECT_EQ(Probe().ListeningPort(), port);
    EXPECT_EQ(Serve(port, kHelloRequest, 4), kHelloResponse);
}

TEST_F(ServingTest, WorkersTakeTheFieldsInForceAtAccept)
{
    const int port = Start();
    ASSERT_NE(port, 0);
    Probe().DefaultDocText()->SetValue("hello.txt");
    EXPECT_EQ(Serve(port, "GET / HTTP/1.1\r\n\r\n", 2), kHelloResponse);
}

TEST_F(ServingTest, AWorkerThatEndsAfterTheWindowIsGoneIsHarmless)
{
    const int port = Start();
    ASSERT_NE(port, 0);
    // The worker logs the request, then waits for the body; the window goes
    // meanwhile, and the worker answers afterwards with nothing to log into.
    LoopbackClient client(port, "POST /hello.txt HTTP/1.1\r\ncontent-length: 4\r\n\r\n",
                          "body");
    ASSERT_TRUE(PumpUntil([&] { return EntryCount() >= 1; }));
    CloseWindow();
    client.Release();
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    // The window's end stopped the service: the request in progress is the
    // connection's last.
    EXPECT_EQ(MaskTags(client.Response()), kHelloClosingResponse);
    Pump();
}

// Stop: a connection idle between requests closes at once, one in the middle
// of a request is answered and closes, and none takes a further request.
TEST_F(ServingTest, StopClosesIdleConnectionsAndAnswersBusyOnesLast)
{
    // Waits far longer than the test: only Stop can close the idle one.
    WorkerTimeouts timeouts;
    timeouts.idle = std::chrono::seconds(60);
    SetWorkerTimeoutsForTesting(timeouts);
    const int port = Start();
    ASSERT_NE(port, 0);
    // The log tells when the busy worker has begun its request.
    PickLogLevel(LogBasic);
    const int running = CRequestHandler::Serving();
    const int idle = ConnectTo(port);
    const int busy = ConnectTo(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(busy, 0);
    ASSERT_TRUE(PumpUntil([&] { return CRequestHandler::Serving() >= running + 2; }));

    SendText(idle, kHelloRequest);
    EXPECT_EQ(ReadBytes(idle, std::string(kHelloResponse).size()), kHelloResponse);
    SendText(busy, "POST /hello.txt HTTP/1.1\r\ncontent-length: 4\r\n\r\nbo");
    // Two entries of the idle connection's exchange, one of the busy request.
    ASSERT_TRUE(PumpUntil([&] { return EntryCount() >= 3; }));

    Click(ID_STOP_BUTTON);
    ASSERT_FALSE(Probe().Listening());
    pollfd closed{idle, POLLIN, 0};
    EXPECT_EQ(poll(&closed, 1, 5000), 1) << "the idle connection stays open after Stop";
    EXPECT_EQ(ReadToClose(idle), "");
    // The rest of the body, and a next request behind it that is not taken.
    SendText(busy, std::string("dy") + kHelloRequest);
    EXPECT_EQ(ReadToClose(busy), kHelloClosingResponse);
    close(idle);
    close(busy);
    EXPECT_TRUE(PumpUntil([&] { return CRequestHandler::Serving() == running; }));
}

// More clients at once than the library's listen queue and than one listener
// event takes: every one is answered.
TEST_F(ServingTest, ABurstOfClientsIsServedWhole)
{
    const int kClients = 150;
    const int port = Start();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port, kHelloRequest));
    EXPECT_TRUE(PumpUntil([&] {
        for (const auto& client : clients)
            if (!client->Done())
                return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(MaskTags(clients[i]->Response()), kHelloResponse) << "client " << i;
}
