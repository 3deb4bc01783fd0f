// The real window serving requests from a plain client on loopback: the
// request log it shows at each level, the fields in force, and a worker
// that outlives it. Each request asks to close its connection, so that the
// client's read to the close does not wait out the server's idle time.

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"
#include "tests/worker/tag_mask.h"
#include "worker/log/log_level.h"
#include "worker/log/request_log.h"
#include "worker/log/script_entries.h"
#include "worker/serve/file_reader.h"

namespace
{
const char* const kHelloRequest =
    "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
// hello.txt is given this modification time, so its validators are known
// but for its entity tag, which answers read here have masked.
const std::time_t kHelloTime = 1614834367;
const std::string kHelloValidators =
    "last-modified: Thu, 04 Mar 2021 05:06:07 GMT\r\netag: " + kAnyTag + "\r\n"
    "cache-control: no-cache\r\n";
const std::string kHelloHead =
    "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
    "content-length: 6\r\naccept-ranges: bytes\r\n" +
    kHelloValidators + "connection: close\r\n\r\n";
const std::string kHelloResponse = kHelloHead + "hello\n";

// The log with every "[stamp] " prefix turned into "[T] ".
std::string MaskedLog(const WebServerMainProbe& probe)
{
    const wxString log = probe.LogView()->GetValue();
    const wxScopedCharBuffer utf8 = log.utf8_str();
    static const std::regex stamp(R"(\[[^\]\n]*\] )");
    return MaskTags(std::regex_replace(std::string(utf8.data(), utf8.length()), stamp, "[T] "));
}

class ServingTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_root = MakeSiteFolder();
        std::ofstream(m_root + "/hello.txt") << "hello\n";
        SetModificationTime(m_root + "/hello.txt", kHelloTime);
        OpenWindow();
        Probe().DocRootPicker()->SetPath(m_root);
    }

    // Starts the service on a free port and returns it.
    int Start()
    {
        Probe().PortText()->SetValue("0");
        Click(ID_START_BUTTON);
        return ItsService().Port();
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
    const std::string fullHead =
        "[T] GET /hello.txt HTTP/1.1\nHost: localhost\r\nConnection: close\r\n\n";
    const std::string responseHead = "[T] " + kHelloHead;
    const std::string badPath =
        "GET /caf\xE9.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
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
             std::to_string(notFound.size()) + "\r\nconnection: close\r\n\r\n" + notFound,
         "[T] GET /caf\\xE9.txt HTTP/1.1\n[T] HTTP/1.1 404 Not found: /caf\\xE9.txt\n"},
        {"Basic, a range", LogBasic,
         "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nRange: bytes=1-2\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\n"
         "content-length: 2\r\naccept-ranges: bytes\r\n" +
             kHelloValidators + "content-range: bytes 1-2/6\r\nconnection: close\r\n\r\nel",
         "[T] GET /hello.txt HTTP/1.1\n[T] HTTP/1.1 206 Partial Content\n"},
        {"Basic, revalidation", LogBasic,
         "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nIf-None-Match: " + HelloTag() +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nserver: quorvel-2.0\r\n" + kHelloValidators +
             "connection: close\r\n\r\n",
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
    EXPECT_NE(
        Serve(port, "GET /warn.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 4)
            .find("\r\n\r\nok"),
        std::string::npos);
    Pump();
    EXPECT_EQ(MaskedLog(Probe()), "[T] GET /warn.php HTTP/1.1\n"
                                  "[T] PHP Warning:  Undefined variable $u in " + warn + " on line 1\n"
                                  "[T] PHP Warning:  esc\\x1B[31m in " + warn + " on line 1\n"
                                  "[T] HTTP/1.1 200 OK\n");

    Probe().LogView()->Clear();
    const std::string fatal = Root() + "/fatal.php";
    EXPECT_EQ(
        Serve(port, "GET /fatal.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 4)
            .substr(0, 37),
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
    EXPECT_NE(Serve(port, "GET /flood.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                    entries)
                  .find("\r\n\r\nok"),
              std::string::npos);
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

TEST_F(ServingTest, WorkersTakeTheFieldsInForceAtAccept)
{
    const int port = Start();
    ASSERT_NE(port, 0);
    Probe().DefaultDocText()->SetValue("hello.txt");
    EXPECT_EQ(Serve(port, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 2),
              kHelloResponse);
}

TEST_F(ServingTest, AWorkerThatEndsAfterTheWindowIsGoneIsHarmless)
{
    const int port = Start();
    ASSERT_NE(port, 0);
    // The worker logs the request, then waits for the body; the window goes
    // meanwhile, and the worker answers afterwards with nothing to log into.
    LoopbackClient client(
        port, "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\ncontent-length: 4\r\n\r\n", "body");
    ASSERT_TRUE(PumpUntil([&] { return EntryCount() >= 1; }));
    CloseWindow();
    client.Release();
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    // The window's end stopped the service: the request in progress is the
    // connection's last.
    EXPECT_EQ(MaskTags(client.Response()), kHelloResponse);
    Pump();
}
