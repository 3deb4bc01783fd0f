/*
 * Shared helpers for worker tests. TestListener listens on loopback, accepts connections and hands
 * them to serving threads, either one at a time or for every connection. Each connection gets a
 * ServiceRun that shares the listener's media types and small file cache, uses the process-wide
 * script pool when scripts are wanted, and takes the time-outs set when the run is made. The
 * client-side helpers bound every wait and mask entity tags, and the expected-answer builders
 * produce the same header lines. WorkerTest.Open connects first and then accepts, so the
 * connection waits in the listen queue until it is accepted. LogCollector gathers log text with
 * stamps replaced by "[STAMP] ".
 */
#include "worker_fixture.h"

#include "connection/serving_threads.h"
#include "http/conditional_requests.h"
#include "http/content_types.h"
#include "http/request_paths.h"
#include "php/script_pool.h"
#include "serve/file_reader.h"
#include "serve/small_file_cache.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace
{
// Bounds every wait of the client side, so a broken worker fails a test
// instead of hanging it.
const int kClientWaitSeconds = 10;
// Limits how long WaitForEntries waits for log entries.
const auto kLogWait = std::chrono::seconds(5);
// The queue a plain listen gets here, and the one a test of many clients
// raises it to.
const int kShortListenQueue = 5;
// How long the end of a test waits for its idle serving threads to be
// through.
const auto kIdleThreadsEndWait = std::chrono::milliseconds(1000);

// Matches a bracketed log stamp (weekday, month, space-padded day, time, four-digit year) and the
// space after it. Text uses it to replace stamps, and WaitForEntries uses it to count entries.
const std::regex& StampPattern()
{
    static const std::regex pattern(
        R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\] )");
    return pattern;
}
} // namespace

// The time the test files are given; kFileTimeText is the text expected after last-modified in
// FileHead.
const std::time_t kFileTime = 1614834367;
const char* const kFileTimeText = "Thu, 04 Mar 2021 05:06:07 GMT";

// The callback sets m_woken under the lock before notifying. An arrival between TakeAll and the
// wait therefore leaves the flag set, and the wait returns at once instead of missing it.
LogCollector::LogCollector(std::shared_ptr<RequestLog> log) : m_log(std::move(log))
{
    m_log->Attach([this] {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_woken = true;
        }
        m_arrived.notify_one();
    });
}

// Detaches the callback, which captures this, before the collector is destroyed.
LogCollector::~LogCollector()
{
    m_log->Detach();
}

// Text appends whatever the log holds to m_text, so each call returns everything gathered so far,
// with stamps replaced and tags masked.
std::string LogCollector::Text()
{
    m_text += m_log->TakeAll();
    return MaskTags(std::regex_replace(m_text, StampPattern(), "[STAMP] "));
}

// WaitForEntries counts stamps in the raw text, one per entry. It returns when there are enough,
// or after kLogWait, with whatever there is. For example, two requests logged at the basic level
// make four entries: a request line and a status line each.
std::string LogCollector::WaitForEntries(std::size_t entries)
{
    const auto deadline = std::chrono::steady_clock::now() + kLogWait;
    for (;;)
    {
        m_text += m_log->TakeAll();
        const auto found = std::distance(
            std::sregex_iterator(m_text.begin(), m_text.end(), StampPattern()),
            std::sregex_iterator());
        if (static_cast<std::size_t>(found) >= entries
            || std::chrono::steady_clock::now() >= deadline)
            break;
        std::unique_lock<std::mutex> hold(m_lock);
        m_arrived.wait_until(hold, deadline, [this] { return m_woken; });
        // Clearing the flag means the next pass waits only for entries that arrive after this
        // wake.
        m_woken = false;
    }
    return Text();
}

// The pool starts once per process. If Start throws, the error is printed and every call returns
// an empty pointer.
std::shared_ptr<ScriptPool> TestScriptPool()
{
    static std::once_flag started;
    // Never destroyed: workers may still hold it while the test program
    // ends, and its keeper ends with the program.
    static std::shared_ptr<ScriptPool>* const pool = new std::shared_ptr<ScriptPool>;
    std::call_once(started, [] {
        try
        {
            *pool = ScriptPool::Start(QUORVEL_TEST_KEEPER, DefaultScriptProcesses());
            // All of them, so that tests count the same descriptors and
            // processes from the first request on.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The wait is capped at ten seconds, so a pool that never frees all its processes
            // still lets the tests run.
            while ((*pool)->FreeProcesses() < (*pool)->Processes()
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        catch (const std::runtime_error& error)
        {
            // Scripts are then answered 500, which their tests notice.
            std::fprintf(stderr, "%s\n", error.what());
        }
    });
    return *pool;
}

// WaitUntil checks done before the deadline, so a condition that already holds returns true even
// with a zero limit. Otherwise it polls every 5 ms and returns false once the limit has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits up to kClientWaitSeconds for the path to exist.
bool WaitForFile(const std::string& path)
{
    return WaitUntil([&] { return std::filesystem::exists(path); },
                     std::chrono::seconds(kClientWaitSeconds));
}

// Searching again from at + 1 moves past each match, so every "[STAMP] " is counted once.
std::size_t CountStamps(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("[STAMP] "); at != std::string::npos;
         at = text.find("[STAMP] ", at + 1))
        ++count;
    return count;
}

// The address is zeroed, so it binds port 0, and the system picks a free port that getsockname
// reads back. Any failed step throws.
TestListener::TestListener()
    : m_mediaTypes(std::make_shared<ContentTypes>()),
      m_smallFiles(std::make_shared<SmallFileCache>()), m_threads(ServingThreads::Start())
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int on = 1;
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_fd, kShortListenQueue) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
}

// Raising the backlog lets a test of many clients connect before any connection is accepted,
// beyond the queue of 5.
void TestListener::RaiseBacklog()
{
    // A second listen on a listening socket only changes its backlog.
    if (listen(m_fd, SOMAXCONN) != 0)
        throw std::runtime_error("cannot raise the listen backlog");
}

// The listener is taken off the serving threads before its descriptor is closed; End then waits up
// to kIdleThreadsEndWait for idle threads.
TestListener::~TestListener()
{
    if (m_servesEveryConnection)
        m_threads->RemoveListener(m_fd);
    close(m_fd);
    m_threads->End(kIdleThreadsEndWait);
}

// The settings are made once and shared by every connection, but each connection gets a fresh Run,
// made when its socket arrives. That run carries the time-outs current at that moment. A failed
// AddListener throws with its error text.
void TestListener::ServeEveryConnection(const std::string& docRoot, int logLevel,
                                        std::shared_ptr<RequestLog> log)
{
    RaiseBacklog();
    const auto settings = std::make_shared<const ServingSettings>(SettingsFor(docRoot, logLevel));
    std::string error;
    m_servesEveryConnection = m_threads->AddListener(
        m_fd,
        [this, settings, log](int socket) {
            return NextConnection{socket, settings, Run(log)};
        },
        error);
    if (!m_servesEveryConnection)
        throw std::runtime_error("the serving threads cannot watch the listener: " + error);
}

// The lock guards the time-outs, because Run reads them and the ServeEveryConnection callback can
// call Run from a serving thread.
void TestListener::UseTimeouts(const WorkerTimeouts& timeouts)
{
    std::lock_guard<std::mutex> hold(m_timeoutsLock);
    m_timeouts = timeouts;
}

WorkerTimeouts TestListener::Timeouts() const
{
    std::lock_guard<std::mutex> hold(m_timeoutsLock);
    return m_timeouts;
}

// Every run shares m_mediaTypes and m_smallFiles, so what one connection puts in the small file
// cache is seen by later connections of the same listener.
std::shared_ptr<ServiceRun> TestListener::Run(std::shared_ptr<RequestLog> log,
                                              std::shared_ptr<const StopSignal> stop,
                                              bool withScripts) const
{
    auto run = std::make_shared<ServiceRun>();
    if (withScripts)
        run->scripts = TestScriptPool();
    run->mediaTypes = m_mediaTypes;
    run->smallFiles = m_smallFiles;
    run->log = std::move(log);
    run->stop = std::move(stop);
    run->timeouts = Timeouts();
    return run;
}

// Passes phpExt through PhpExtWithDot and leaves the last setting null.
ServingSettings SettingsFor(const std::string& docRoot, int logLevel, const std::string& defaultDoc,
                            const std::string& phpExt, bool frontController)
{
    return ServingSettings{docRoot,  defaultDoc,      PhpExtWithDot(phpExt),
                           logLevel, frontController, nullptr};
}

void TestListener::AcceptAndLaunch(const std::string& docRoot, int logLevel,
                                   std::shared_ptr<RequestLog> log, const std::string& defaultDoc,
                                   const std::string& phpExt,
                                   std::shared_ptr<const StopSignal> stop)
{
    EXPECT_TRUE(AcceptAndLaunchWithin(std::chrono::seconds(kClientWaitSeconds), docRoot,
                                      logLevel, std::move(log), defaultDoc, phpExt,
                                      std::move(stop)))
        << "no connection came to be accepted";
}

// Returns false when no connection arrives within wait; otherwise it launches with settings and a
// run made after the accept.
bool TestListener::AcceptAndLaunchWithin(std::chrono::milliseconds wait, const std::string& docRoot,
                                         int logLevel, std::shared_ptr<RequestLog> log,
                                         const std::string& defaultDoc, const std::string& phpExt,
                                         std::shared_ptr<const StopSignal> stop)
{
    const int connection = AcceptWithin(wait);
    if (connection < 0)
        return false;
    // Made once the connection is in: it gets the time-outs set last.
    Launch(connection, SettingsFor(docRoot, logLevel, defaultDoc, phpExt),
           Run(std::move(log), std::move(stop)));
    return true;
}

// Uses the settings and run as given; a missed accept fails the test and launches nothing.
void TestListener::AcceptAndLaunch(const ServingSettings& settings,
                                   std::shared_ptr<const ServiceRun> run)
{
    const int connection = AcceptWithin(std::chrono::seconds(kClientWaitSeconds));
    EXPECT_GE(connection, 0) << "no connection came to be accepted";
    if (connection >= 0)
        Launch(connection, settings, std::move(run));
}

// poll returns 0 on time-out and -1 on error, and both give -1 here. accept4 can still fail and
// return -1. Accepted sockets are non-blocking.
int TestListener::AcceptWithin(std::chrono::milliseconds wait)
{
    pollfd listener{m_fd, POLLIN, 0};
    if (poll(&listener, 1, static_cast<int>(wait.count())) != 1)
        return -1;
    return accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

// The serving threads get the descriptor together with a shared copy of the settings.
void TestListener::Launch(int connection, const ServingSettings& settings,
                          std::shared_ptr<const ServiceRun> run)
{
    m_threads->Adopt(NextConnection{connection, std::make_shared<const ServingSettings>(settings),
                                    std::move(run)});
}

unsigned short LocalPortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// With both socket time-outs set to kClientWaitSeconds, a blocking send or recv on a silent server
// fails with EAGAIN instead of hanging. A failed connect closes the socket and throws.
int ConnectTo(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    timeval wait{kClientWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. EINTR
// retries the send.
void SendText(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the server may close early (413, 400); its answer tells
        sent += static_cast<std::size_t>(n);
    }
}

// The loop reads until the server closes or an error occurs. EAGAIN from the receive time-out is
// recorded as a test failure, and what arrived is still returned, masked.
std::string ReadToClose(int fd)
{
    std::string received;
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
        {
            received.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ADD_FAILURE() << "the server neither answered nor closed within "
                          << kClientWaitSeconds << " s";
        return MaskTags(received);
    }
}

// Returns up to count bytes; on a close, an error or a time-out it stops and shrinks the result to
// what arrived.
std::string ReadBytes(int fd, std::size_t count)
{
    std::string received(count, '\0');
    std::size_t got = 0;
    while (got < count)
    {
        const ssize_t n = recv(fd, &received[got], count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    received.resize(got);
    return MaskTags(received);
}

std::string BareRequest(const std::string& target, const std::string& method)
{
    return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// The body is the message itself, so content-length is its size; Status(404, "Not Found") gives
// content-length 9.
std::string Status(int code, const std::string& message)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + message
        + "\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\ncontent-length: "
        + std::to_string(message.size()) + "\r\n\r\n" + message;
}

// The real tag computed from a fresh stat, for tests that send a tag; a failed stat throws.
std::string FileTagOf(const std::string& path)
{
    struct stat state;
    if (stat(path.c_str(), &state) != 0)
        throw std::runtime_error("cannot stat " + path);
    return EntityTag(VersionOf(state));
}

// Inserting at headEnd + 2 places the new line after the last header's CRLF and before the blank
// line. An answer without a blank line throws.
std::string WithConnectionLine(const std::string& answer, const std::string& value)
{
    std::string result = answer;
    const std::size_t headEnd = result.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        throw std::logic_error("an answer without a head end");
    result.insert(headEnd + 2, "connection: " + value + "\r\n");
    return result;
}

std::string ClosingStatus(int code, const std::string& message)
{
    return WithConnectionLine(Status(code, message), "close");
}

// With kAnyTag as the tag, this matches answers passed through MaskTags.
std::string FileHead(const std::string& type, std::size_t length, const std::string& tag)
{
    return "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: " + type
        + "\r\ncontent-length: " + std::to_string(length)
        + "\r\naccept-ranges: bytes\r\nlast-modified: " + kFileTimeText
        + "\r\netag: " + tag + "\r\ncache-control: no-cache\r\n\r\n";
}

const std::string kHtmlHeader = "Content-type: text/html; charset=UTF-8\r\n";

// Each of headerLines must end in CRLF, as kHtmlHeader does; statusLine must not.
std::string ScriptHead(const std::string& statusLine, const std::string& headerLines,
                       std::size_t length)
{
    return statusLine + "\r\n" + headerLines + "server: quorvel-2.0/PHP\r\ncontent-length: "
        + std::to_string(length) + "\r\n\r\n";
}

std::string ScriptPage(const std::string& statusLine, const std::string& headerLines,
                       const std::string& body)
{
    return ScriptHead(statusLine, headerLines, body.size()) + body;
}

WorkerTest::WorkerTest()
{
    UseIdleTime(kTestIdleTime);
}

// Reads, changes and writes back the time-outs, so the other values stay as they were. Only runs
// made afterwards use the new idle time.
void WorkerTest::UseIdleTime(std::chrono::milliseconds idle)
{
    WorkerTimeouts timeouts = m_listener.Timeouts();
    timeouts.idle = idle;
    m_listener.UseTimeouts(timeouts);
}

// Connecting before AcceptAndLaunch leaves the connection in the listen queue, where the accept
// finds it. The fixture log is used unless one is given.
int WorkerTest::Open(int logLevel, std::shared_ptr<RequestLog> log)
{
    const int fd = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(
        SettingsFor(m_root.Path(), logLevel, m_defaultDoc, "php", m_frontController),
        m_listener.Run(log ? std::move(log) : m_log.Log()));
    return fd;
}

// The two basic-level entries that the sentinel request adds to the log.
const std::string kSentinelLog = "[STAMP] GET /sentinel.txt HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n";

// LogOf sends the request and then a sentinel request on a new connection, after the first one has
// been read to its close. Waiting for entries + 2 (for example 4 when two are expected) returns
// the request's entries followed by kSentinelLog.
std::string WorkerTest::LogOf(const std::string& request, int logLevel, std::size_t entries)
{
    m_root.Write("sentinel.txt", "");
    LogCollector collector;
    Exchange(request, logLevel, collector.Log());
    collector.WaitForEntries(entries);
    Exchange("GET /sentinel.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", LogBasic, collector.Log());
    return collector.WaitForEntries(entries + 2);
}

std::string WorkerTest::Exchange(const std::string& request, int logLevel,
                                 std::shared_ptr<RequestLog> log)
{
    return ExchangePieces({request}, logLevel, std::chrono::milliseconds(0), std::move(log));
}

// The pause comes only between pieces, not before the first. The reply is read to its close, so
// the server must end the connection.
std::string WorkerTest::ExchangePieces(const std::vector<std::string>& pieces, int logLevel,
                                       std::chrono::milliseconds pause,
                                       std::shared_ptr<RequestLog> log)
{
    const int fd = Open(logLevel, std::move(log));
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        if (i > 0)
            std::this_thread::sleep_for(pause);
        SendText(fd, pieces[i]);
    }
    const std::string response = ReadToClose(fd);
    close(fd);
    return response;
}

// Changes only the head, body-idle and write time-outs; the idle time-out keeps its value.
void WorkerTest::UseShortTimeouts(std::chrono::milliseconds head,
                                  std::chrono::milliseconds bodyIdle,
                                  std::chrono::milliseconds write)
{
    WorkerTimeouts timeouts = m_listener.Timeouts();
    timeouts.head = head;
    timeouts.bodyIdle = bodyIdle;
    timeouts.write = write;
    m_listener.UseTimeouts(timeouts);
}
