#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/service_run.h"
#include "connection/worker_timeouts.h"
#include "log/log_level.h"
#include "log/request_log.h"
#include "serve/settings.h"
#include "tag_mask.h"
#include "temp_folder.h"

class ContentTypes;
class ScriptPool;
class ServingThreads;
class SmallFileCache;
class StopSignal;

// The modification time every file the served folders hold gets, so that
// the validators of file answers are known bytes:
// Thu, 04 Mar 2021 05:06:07 GMT.
extern const std::time_t kFileTime;
extern const char* const kFileTimeText;

// Gathers what workers post to a RequestLog (a new one unless given), as
// the window would.
class LogCollector
{
public:
    explicit LogCollector(std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>());
    ~LogCollector();
    std::shared_ptr<RequestLog> Log() const { return m_log; }
    // Waits (a few seconds at most) until `entries` time-stamped entries have
    // arrived, then returns everything so far with each stamp replaced by
    // "[STAMP] ". A stamp not in the "%c" form of the C locale is left as is.
    std::string WaitForEntries(std::size_t entries);
    // Everything that has arrived, stamps masked, without waiting.
    std::string Text();

private:
    std::shared_ptr<RequestLog> m_log;
    std::mutex m_lock; // guards m_woken
    std::condition_variable m_arrived;
    bool m_woken = false;
    std::string m_text; // used by the test thread only
};

// A listener on 127.0.0.1, a free port, whose connections are served by
// real serving threads of its own: each one the test accepts is adopted by
// them, with a run made as Start makes one (the test program's pool, a
// media type table and a cache of small files of this listener's own, the
// time-outs set last); or, once ServeEveryConnection is called, the threads
// accept them themselves, as the service's do.
class TestListener
{
public:
    TestListener();
    ~TestListener();
    unsigned short Port() const { return m_port; }
    // The service listens with a long queue; this one starts with a short
    // one, so that tests of many clients at once raise it first.
    void RaiseBacklog();
    // The time-outs of the connections launched from now on (the server's
    // defaults at first); a test may change them while a thread of its own
    // launches connections.
    void UseTimeouts(const WorkerTimeouts& timeouts);
    WorkerTimeouts Timeouts() const;
    // A run that posts to `log` and stops when `stop` is raised (never
    // when null); without scripts when `withScripts` is false.
    std::shared_ptr<ServiceRun> Run(std::shared_ptr<RequestLog> log,
                                    std::shared_ptr<const StopSignal> stop = nullptr,
                                    bool withScripts = true) const;
    // Accepts the connection a client has just made and has it served.
    void AcceptAndLaunch(const std::string& docRoot, int logLevel, std::shared_ptr<RequestLog> log,
                         const std::string& defaultDoc = "index.html",
                         const std::string& phpExt = "php",
                         std::shared_ptr<const StopSignal> stop = nullptr);
    // The same for a connection that may not have come yet: waits at most
    // `wait` for one; false when none came.
    bool AcceptAndLaunchWithin(std::chrono::milliseconds wait, const std::string& docRoot,
                               int logLevel, std::shared_ptr<RequestLog> log,
                               const std::string& defaultDoc = "index.html",
                               const std::string& phpExt = "php",
                               std::shared_ptr<const StopSignal> stop = nullptr);
    // The same with `settings` and `run` as they are (a null pool stays null).
    void AcceptAndLaunch(const ServingSettings& settings, std::shared_ptr<const ServiceRun> run);
    // From now on the serving threads accept every connection themselves,
    // each served from `docRoot` with a run made when it is accepted; the
    // listener's queue is raised first. Until the listener goes.
    void ServeEveryConnection(const std::string& docRoot, int logLevel,
                              std::shared_ptr<RequestLog> log);
    // The threads that serve its connections.
    const ServingThreads& Threads() const { return *m_threads; }

private:
    // The connection accepted within `wait`; -1 when none came.
    int AcceptWithin(std::chrono::milliseconds wait);
    void Launch(int connection, const ServingSettings& settings,
                std::shared_ptr<const ServiceRun> run);

    int m_fd = -1;
    unsigned short m_port = 0;
    mutable std::mutex m_timeoutsLock; // guards m_timeouts
    WorkerTimeouts m_timeouts;
    std::shared_ptr<const ContentTypes> m_mediaTypes;
    std::shared_ptr<SmallFileCache> m_smallFiles;
    std::shared_ptr<ServingThreads> m_threads;
    bool m_servesEveryConnection = false;
};

// The settings a worker serves `docRoot` with, the extension given without
// its dot as the window takes it.
ServingSettings SettingsFor(const std::string& docRoot, int logLevel,
                            const std::string& defaultDoc = "index.html",
                            const std::string& phpExt = "php", bool frontController = false);

// The pool of script processes the fixture's workers serve with: one for
// the test program, started on first use from the build's keeper program,
// with all its processes ready.
// Null, after a failure reported once, when it cannot start.
std::shared_ptr<ScriptPool> TestScriptPool();

// Waits (`limit` at most) until `done` holds; false when it did not.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits (ten seconds at most) until the file at `path` exists, as a script
// makes it to say how far it got; false when it did not come.
bool WaitForFile(const std::string& path);

// The number of entries in a log text whose stamps are masked.
std::size_t CountStamps(const std::string& text);

// Plain POSIX client side.
int ConnectTo(unsigned short port);
// The client's own port on the connection `fd`.
unsigned short LocalPortOf(int fd);
void SendText(int fd, const std::string& bytes);
// What the client reads has its tags masked (MaskTags).
// Reads until the server closes (bounded by a receive time-out; a time-out
// fails the test).
std::string ReadToClose(int fd);
// Reads exactly `count` bytes, or what came before the server closed or the
// receive time-out passed.
std::string ReadBytes(int fd, std::size_t count);

// A request of `method` for `target` with a Host line and no body.
std::string BareRequest(const std::string& target, const std::string& method = "GET");

// The status answer the server sends, spelled out for expectations.
std::string Status(int code, const std::string& message);
// The same with the line that says the server closes the connection after
// it.
std::string ClosingStatus(int code, const std::string& message);
// `answer` (head and body) with a "connection: <value>" line ending its head.
std::string WithConnectionLine(const std::string& answer, const std::string& value);
// The entity tag the server gives the file at `path` as it is now.
std::string FileTagOf(const std::string& path);
// The head of a file answer for a file of time kFileTime, with
// `tag` as its entity tag.
std::string FileHead(const std::string& type, std::size_t length,
                     const std::string& tag = kAnyTag);
// The head of a script answer: the status line, the script's header lines
// (each with its "\r\n"), then the server's own lines.
std::string ScriptHead(const std::string& statusLine, const std::string& headerLines,
                       std::size_t length);
// A whole script answer: its head, then the body.
std::string ScriptPage(const std::string& statusLine, const std::string& headerLines,
                       const std::string& body);
// The one header line the engine sends for a page on default settings.
extern const std::string kHtmlHeader;

// What LogOf's sentinel request logs.
extern const std::string kSentinelLog;

// Between requests the fixture's workers wait this long for the next one
// (the server waits seconds): a test that reads to the close after an
// answer that keeps the connection is not held up. Tests of several
// requests on one connection use UseIdleTime for a wait no loaded machine
// reaches.
const std::chrono::milliseconds kTestIdleTime{100};

// A served folder, a listener and a log: one request in, the whole answer out.
class WorkerTest : public ::testing::Test
{
protected:
    WorkerTest();

    // Sends `request` whole and returns everything the server sent. The
    // worker logs to `log`, or to m_log when none is given.
    std::string Exchange(const std::string& request, int logLevel = LogNone,
                         std::shared_ptr<RequestLog> log = nullptr);
    // Sends the pieces with a short pause between them.
    std::string ExchangePieces(const std::vector<std::string>& pieces, int logLevel,
                               std::chrono::milliseconds pause,
                               std::shared_ptr<RequestLog> log = nullptr);
    // Connects and launches a worker; the test drives the client socket.
    int Open(int logLevel = LogNone, std::shared_ptr<RequestLog> log = nullptr);
    // Sends `request` at `logLevel` to a log of its own, waits for
    // `entries` entries (some come after the close), then sends a sentinel
    // request at Basic: its entries, kSentinelLog, end what is returned, so
    // that anything more the request logged shows before them.
    std::string LogOf(const std::string& request, int logLevel, std::size_t entries);
    // Both keep the idle time set last (kTestIdleTime at first).
    void UseShortTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds bodyIdle,
                          std::chrono::milliseconds write);
    void UseIdleTime(std::chrono::milliseconds idle);

    TempFolder m_root{kFileTime};
    LogCollector m_log;
    TestListener m_listener;
    // What the workers Open launches serve with, besides the folder above.
    std::string m_defaultDoc = "index.html";
    bool m_frontController = false;
};
