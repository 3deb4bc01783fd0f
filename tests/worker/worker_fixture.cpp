#include "worker_fixture.h"

#include "connection/request_handler.h"
#include "http/conditional_requests.h"
#include "php/script_pool.h"
#include "serve/file_reader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <wx/sckaddr.h>

namespace
{
// Bounds every wait of the client side, so a broken worker fails a test
// instead of hanging it.
const int kClientWaitSeconds = 10;
const auto kLogWait = std::chrono::seconds(5);

const std::regex& StampPattern()
{
    static const std::regex pattern(
        R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\] )");
    return pattern;
}
} // namespace

const std::time_t kFileTime = 1614834367;
const char* const kFileTimeText = "Thu, 04 Mar 2021 05:06:07 GMT";

LogCollector::LogCollector()
    : m_log(std::make_shared<RequestLog>())
{
    m_log->Attach([this] {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_woken = true;
        }
        m_arrived.notify_one();
    });
}

LogCollector::~LogCollector()
{
    m_log->Detach();
}

std::string LogCollector::Text()
{
    m_text += m_log->TakeAll();
    return MaskTags(std::regex_replace(m_text, StampPattern(), "[STAMP] "));
}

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
        m_woken = false;
    }
    return Text();
}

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

bool WaitForFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kClientWaitSeconds);
    while (!std::filesystem::exists(path))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t CountStamps(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("[STAMP] "); at != std::string::npos;
         at = text.find("[STAMP] ", at + 1))
        ++count;
    return count;
}

TestListener::TestListener()
{
    wxIPV4address address;
    address.Hostname("127.0.0.1");
    address.Service(0);
    m_server = new wxSocketServer(address, wxSOCKET_BLOCK | wxSOCKET_REUSEADDR);
    if (!m_server->IsOk())
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_server->SetTimeout(kClientWaitSeconds);
    wxIPV4address local;
    m_server->GetLocal(local);
    m_port = local.Service();
}

void TestListener::RaiseBacklog()
{
    // A second listen on a listening socket only changes its backlog.
    if (listen(m_server->GetSocket(), SOMAXCONN) != 0)
        throw std::runtime_error("cannot raise the listen backlog");
}

TestListener::~TestListener()
{
    delete m_server;
}

void TestListener::AcceptAndLaunch(const std::string& docRoot, int logLevel,
                                   std::shared_ptr<RequestLog> log,
                                   const wxString& defaultDoc, const wxString& phpExt,
                                   std::shared_ptr<const StopSignal> stop)
{
    EXPECT_TRUE(AcceptAndLaunchWithin(std::chrono::seconds(kClientWaitSeconds), docRoot,
                                      logLevel, std::move(log), defaultDoc, phpExt,
                                      std::move(stop)))
        << "no connection came to be accepted";
}

bool TestListener::AcceptAndLaunchWithin(std::chrono::milliseconds wait,
                                         const std::string& docRoot, int logLevel,
                                         std::shared_ptr<RequestLog> log,
                                         const wxString& defaultDoc, const wxString& phpExt,
                                         std::shared_ptr<const StopSignal> stop)
{
    ServingSettings settings =
        ServingSettingsOf(wxString(docRoot.c_str(), wxConvFile), defaultDoc, phpExt, logLevel);
    settings.scripts = TestScriptPool();
    return LaunchWithin(wait, settings, std::move(log), std::move(stop));
}

void TestListener::AcceptAndLaunch(const ServingSettings& settings, std::shared_ptr<RequestLog> log)
{
    EXPECT_TRUE(LaunchWithin(std::chrono::seconds(kClientWaitSeconds), settings, std::move(log),
                             nullptr))
        << "no connection came to be accepted";
}

bool TestListener::LaunchWithin(std::chrono::milliseconds wait, const ServingSettings& settings,
                                std::shared_ptr<RequestLog> log,
                                std::shared_ptr<const StopSignal> stop)
{
    const long ms = static_cast<long>(wait.count());
    if (!m_server->WaitForAccept(ms / 1000, ms % 1000))
        return false;
    const int connection = accept4(m_server->GetSocket(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return false;
    CRequestHandler::Launch(connection, settings, std::move(log), std::move(stop));
    return true;
}

unsigned short LocalPortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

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

std::string Status(int code, const std::string& message)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + message
        + "\r\nserver: quorvel-2.0\r\ncontent-type: text/plain\r\ncontent-length: "
        + std::to_string(message.size()) + "\r\n\r\n" + message;
}

std::string FileTagOf(const std::string& path)
{
    struct stat state;
    if (stat(path.c_str(), &state) != 0)
        throw std::runtime_error("cannot stat " + path);
    return EntityTag(VersionOf(state));
}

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

std::string FileHead(const std::string& type, std::size_t length, const std::string& tag)
{
    return "HTTP/1.1 200 OK\r\nserver: quorvel-2.0\r\ncontent-type: " + type
        + "\r\ncontent-length: " + std::to_string(length)
        + "\r\naccept-ranges: bytes\r\nlast-modified: " + kFileTimeText
        + "\r\netag: " + tag + "\r\ncache-control: no-cache\r\n\r\n";
}

const std::string kHtmlHeader = "Content-type: text/html; charset=UTF-8\r\n";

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

void WorkerTest::TearDown()
{
    SetWorkerTimeoutsForTesting(WorkerTimeouts{});
}

void WorkerTest::UseIdleTime(std::chrono::milliseconds idle)
{
    WorkerTimeouts timeouts = CurrentWorkerTimeouts();
    timeouts.idle = idle;
    SetWorkerTimeoutsForTesting(timeouts);
}

int WorkerTest::Open(int logLevel, std::shared_ptr<RequestLog> log)
{
    const int fd = ConnectTo(m_listener.Port());
    ServingSettings settings = ServingSettingsOf(wxString(m_root.Path().c_str(), wxConvFile),
                                                 m_defaultDoc, "php", logLevel, m_frontController);
    settings.scripts = TestScriptPool();
    m_listener.AcceptAndLaunch(settings, log ? std::move(log) : m_log.Log());
    return fd;
}

std::string WorkerTest::Exchange(const std::string& request, int logLevel,
                                 std::shared_ptr<RequestLog> log)
{
    return ExchangePieces({request}, logLevel, std::chrono::milliseconds(0), std::move(log));
}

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

void WorkerTest::UseShortTimeouts(std::chrono::milliseconds head,
                                  std::chrono::milliseconds bodyIdle,
                                  std::chrono::milliseconds write)
{
    WorkerTimeouts timeouts = CurrentWorkerTimeouts();
    timeouts.head = head;
    timeouts.bodyIdle = bodyIdle;
    timeouts.write = write;
    SetWorkerTimeoutsForTesting(timeouts);
}
