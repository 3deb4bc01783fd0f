// Two services in one process share nothing: each serves its own folder
// with its own settings, log, threads and script processes, and stopping one
// leaves the other serving.

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "connection/serving_threads.h"
#include "service/service.h"
#include "worker_fixture.h"

using namespace std::chrono_literals;

namespace
{
// One service serving a folder of its own, with its log gathered.
struct ServedFolder
{
    explicit ServedFolder(const std::string& text)
    {
        root.Write("which.txt", text);
        root.Write("which.php", "<?php echo '" + text + " script';");
    }

    ServiceOptions Options() const
    {
        ServiceOptions options;
        options.port = "0";
        options.settings = SettingsFor(root.Path(), LogBasic);
        options.scriptProcesses = 1;
        options.keeperProgram = QUORVEL_TEST_KEEPER;
        // Long enough that a kept connection stays while the test looks.
        options.timeouts.idle = 30s;
        return options;
    }

    std::string Get(const std::string& path)
    {
        const int fd = ConnectTo(service.Port());
        SendText(fd, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        const std::string answer = ReadToClose(fd);
        close(fd);
        const std::size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "(no head)" : answer.substr(end + 4);
    }

    TempFolder root{kFileTime};
    Service service;
    LogCollector log{service.Log()};
};

} // namespace

TEST(TwoServices, ShareNothingAndStopApart)
{
    ServedFolder first("first");
    ServedFolder second("second");
    for (ServedFolder* served : {&first, &second})
    {
        const std::optional<StartFailure> failure = served->service.Start(served->Options());
        ASSERT_FALSE(failure) << failure->Line();
    }
    ASSERT_NE(first.service.Port(), second.service.Port());
    EXPECT_NE(first.service.Scripts(), second.service.Scripts());

    EXPECT_EQ(first.Get("/which.txt"), "first");
    EXPECT_EQ(second.Get("/which.txt"), "second");
    EXPECT_EQ(first.Get("/which.php"), "first script");
    EXPECT_EQ(second.Get("/which.php"), "second script");
    EXPECT_EQ(first.log.WaitForEntries(4),
              "[STAMP] GET /which.txt HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n"
              "[STAMP] GET /which.php HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n");
    EXPECT_EQ(second.log.WaitForEntries(4), first.log.Text());

    // A connection kept open on the first waits in its ready set only (once
    // the connections above are through).
    ASSERT_TRUE(WaitUntil([&] {
        return first.service.Threads()->Serving() == 0 && second.service.Threads()->Serving() == 0;
    }));
    const int kept = ConnectTo(first.service.Port());
    SendText(kept, "GET /which.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string firstAnswer = FileHead("text/plain", 5) + "first";
    EXPECT_EQ(ReadBytes(kept, firstAnswer.size()), firstAnswer);
    EXPECT_TRUE(WaitUntil([&] { return first.service.Threads()->Parked() == 1; }));
    EXPECT_EQ(second.service.Threads()->Parked(), 0u);

    // Stopping the second ends nothing of the first.
    second.service.Stop();
    EXPECT_FALSE(second.service.Running());
    SendText(kept, "GET /which.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ReadToClose(kept), WithConnectionLine(FileHead("text/plain", 5) + "first", "close"));
    close(kept);
    EXPECT_EQ(first.Get("/which.php"), "first script");
}
