/*
 * Client-side helpers for load tests against a server started in the test process: they open
 * connections, send request bytes, and either collect the whole answer or compare it byte by byte
 * with an expected one. Fetch, FetchAndCompare and FetchSeriesAndCompare share ConnectTo and
 * SendText. The two comparing functions report through ReadAndCompare and return a text that is
 * empty only when nothing differed. CurrentUsage, DescriptorsLeftOpen and WaitForThreadsToEnd read
 * the process's threads, descriptors and resident memory from /proc/self, and CurrentUsage first
 * lets the script pool return to full strength. RunOnThreads, FailureTally, Printable and
 * IsClientErrorOrClose let many client threads run a corpus and report failures briefly.
 */
#include "load_support.h"

#include <cstdlib>

#include "php/script_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Bounds the waits for threads to end.
const auto kWaitLimit = std::chrono::seconds(20);
// FailureTally::Add keeps at most this many failure texts; any further failures are only counted.
const std::size_t kFailureSampleSize = 5;
// Size of the stack buffer that ReadAndCompare receives into, 16384 bytes, so an answer is
// compared piece by piece without being stored whole.
const std::size_t kCompareChunk = 16 * 1024;

// Returns the value of the first /proc/self/status line that starts with `name`, or 0 when no line
// does. std::stoul skips the whitespace after the name and stops at the first non-digit, so
// "VmRSS:\t  1234 kB" gives 1234.
std::size_t StatusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size(), name) == 0)
            return std::stoul(line.substr(name.size()));
    return 0;
}

// Every open descriptor but the listing's own, one "fd -> target" line each.
std::vector<std::string> OpenFiles()
{
    std::vector<std::string> open;
    // Returns an empty list when the folder cannot be opened.
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return open;
    // The directory stream holds a descriptor of its own while listing; leaving its number out
    // keeps the count from being one higher than what the code under test holds.
    const std::string own = std::to_string(dirfd(folder));
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] == '.' || entry->d_name == own)
            continue;
        char target[512];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not end the text with a NUL and gives -1 on failure; the length, clamped
        // at 0, bounds the copy, so a failed read leaves an empty target.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        open.push_back(std::string(entry->d_name) + " -> "
                       + std::string(target, static_cast<std::size_t>(std::max<ssize_t>(length, 0))));
    }
    closedir(folder);
    return open;
}

// Indents each line by two spaces and ends it with a newline, for the Now and Before blocks of
// DescriptorsLeftOpen.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string joined;
    for (const std::string& line : lines)
        joined += "  " + line + "\n";
    return joined;
}
} // namespace

std::string Fetch(unsigned short port, const std::string& request)
{
    int fd = -1;
    try
    {
        fd = ConnectTo(port);
    }
    catch (const std::runtime_error& error)
    {
        // This is a non-fatal gtest failure; the empty result lets the caller carry on.
        ADD_FAILURE() << error.what() << " (port " << port << ")";
        return std::string();
    }
    SendText(fd, request);
    std::string response = ReadToClose(fd);
    close(fd);
    return response;
}

namespace
{
// Reads `expected.Size()` bytes from `fd` comparing them piece by piece and,
// when `toClose`, on until the server closes; "" when the answer was exactly
// `expected`, otherwise what differed.
std::string ReadAndCompare(int fd, const ExpectedAnswer& expected, bool toClose)
{
    char chunk[kCompareChunk];
    std::size_t received = 0;
    std::string difference;
    while (toClose || received < expected.Size())
    {
        // Without `toClose` the read never asks for more than the bytes still expected, so on a
        // kept connection it stops exactly at the end of this answer and leaves the next answer's
        // bytes in the socket. Example: 40000 expected bytes are read as 16384, 16384, then 7232.
        const std::size_t wanted = toClose ? sizeof chunk
                                           : std::min(sizeof chunk, expected.Size() - received);
        const ssize_t n = recv(fd, chunk, wanted, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // On a blocking socket recv gives EAGAIN only when a receive time-out ran out, which means
        // the server neither sent nor closed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            difference = "neither answered nor closed in time";
        // A result of 0 is the server's close, and an error also ends the read; the length check
        // after the loop then reports a short answer.
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && difference.empty(); ++i, ++received)
        {
            // Bytes within `start` go through MatchesMasked and bytes of `rest` must be equal. Any
            // byte beyond Size() fails, which is how extra bytes before a close are caught.
            const bool matches = received < expected.start.size()
                ? MatchesMasked(expected.start, received, chunk[i])
                : received < expected.Size()
                    && chunk[i] == expected.rest[received - expected.start.size()];
            if (!matches)
                difference = "first difference at byte " + std::to_string(received) + ": "
                    + Printable(std::string(chunk + i, static_cast<std::size_t>(n - i)), 60);
        }
        if (!difference.empty())
            break;
    }
    // This is reached with an empty difference only when no byte differed, so it catches an answer
    // cut short. `received` cannot exceed Size() here, because an extra byte would already have
    // set a difference.
    if (difference.empty() && received != expected.Size())
        difference = "answer ends after " + std::to_string(received) + " of "
            + std::to_string(expected.Size()) + " bytes";
    return difference;
}
} // namespace

// A connection that cannot be made is returned as the difference instead of failing the test, so
// the caller's tally counts it.
std::string FetchAndCompare(unsigned short port, const std::string& request,
                            const ExpectedAnswer& expected)
{
    int fd = -1;
    try
    {
        fd = ConnectTo(port);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    SendText(fd, request);
    const std::string difference = ReadAndCompare(fd, expected, true);
    close(fd);
    return difference;
}

// `requests` and `expected` are matched by index. The sequential branch reads expected[i] for each
// request, so `expected` needs at least as many entries as `requests`.
std::string FetchSeriesAndCompare(unsigned short port, const std::vector<std::string>& requests,
                                  const std::vector<ExpectedAnswer>& expected, bool pipelined)
{
    int fd = -1;
    try
    {
        fd = ConnectTo(port);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    std::string difference;
    if (pipelined)
    {
        // Sent from a thread of its own: the server answers while the
        // client is still sending, and neither side may wait on the other.
        // The client closes its side only once answered: a client that has
        // closed before a script starts counts as gone.
        std::string all;
        for (const std::string& request : requests)
            all += request;
        // The lambda captures `all` and `fd` by reference; the join below comes before either goes
        // out of scope.
        std::thread sender([&] { SendText(fd, all); });
        // Comparison stops at the first answer that differs, but the sender is still joined before
        // going on.
        for (std::size_t i = 0; i < expected.size() && difference.empty(); ++i)
            if (std::string answer = ReadAndCompare(fd, expected[i], false); !answer.empty())
                difference = "answer " + std::to_string(i) + ": " + answer;
        sender.join();
    }
    else
    {
        for (std::size_t i = 0; i < requests.size() && difference.empty(); ++i)
        {
            SendText(fd, requests[i]);
            if (std::string answer = ReadAndCompare(fd, expected[i], false); !answer.empty())
                difference = "answer " + std::to_string(i) + ": " + answer;
        }
    }
    // Ends the client's sending side but keeps its receiving side. The read that follows expects
    // zero bytes, so any byte after the last answer, or a time-out instead of a close, is
    // reported.
    shutdown(fd, SHUT_WR);
    // Nothing more comes: the server closes once the client has.
    if (difference.empty())
        if (std::string rest = ReadAndCompare(fd, ExpectedAnswer{}, true); !rest.empty())
            difference = "after the last answer: " + rest;
    close(fd);
    return difference;
}

void LoadTest::StartServing(int logLevel, std::shared_ptr<RequestLog> log)
{
    // The pool of script processes, its thread and channels, lives as long
    // as the test program: it belongs in any count taken from here on.
    TestScriptPool();
    m_listener.ServeEveryConnection(m_root.Path(), logLevel, std::move(log));
}

// Waits at most 5 seconds, polling every 5 ms, until every process of the script pool is free,
// then reads threads, descriptors and resident memory. With no pool it reads at once.
ProcessUsage CurrentUsage()
{
    // A script process that ended is replaced a moment later, with a new
    // channel: the count is taken with every process back.
    const std::shared_ptr<ScriptPool> pool = TestScriptPool();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pool && pool->FreeProcesses() < pool->Processes()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ProcessUsage usage;
    usage.threads = StatusField("Threads:");
    const std::vector<std::string> open = OpenFiles();
    usage.openFiles = open.size();
    usage.openFileList = Lines(open);
    // VmRSS is given in kB, hence the factor of 1024.
    usage.residentBytes = StatusField("VmRSS:") * 1024;
    return usage;
}

// Polls every 20 ms for up to 3 seconds. Each CurrentUsage call may itself wait on the pool, so
// the whole call can run longer than 3 seconds.
std::string DescriptorsLeftOpen(const ProcessUsage& before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    ProcessUsage now = CurrentUsage();
    while (now.openFiles > before.openFiles && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = CurrentUsage();
    }
    // Only the counts are compared, so a different set of descriptors of the same size counts as
    // nothing left open.
    if (now.openFiles <= before.openFiles)
        return std::string();
    return std::to_string(now.openFiles) + " descriptors open, " + std::to_string(before.openFiles)
           + " before.\nNow:\n" + now.openFileList + "Before:\n" + before.openFileList;
}

// Polls every 10 ms until the count is down to `threads`; it returns false only if the 20-second
// limit passed with the count still above.
bool WaitForThreadsToEnd(std::size_t threads)
{
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (StatusField("Threads:") > threads)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each thread takes the next index from the shared atomic counter until it reaches `count`, so
// every index runs exactly once, in no fixed order across threads. With 64 threads and a count of
// 3, 61 threads draw an index of 3 or more and end at once; with zero threads nothing runs. `job`
// is called from several threads at a time.
void RunOnThreads(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++)
                job(i);
        });
    for (std::thread& thread : pool)
        thread.join();
}

// Every call is counted, but only the first five texts are kept, in the order they arrived.
void FailureTally::Add(const std::string& what)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_count;
    if (m_sample.size() < kFailureSampleSize)
        m_sample.push_back(what);
}

std::size_t FailureTally::Count() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
}

std::string FailureTally::Sample() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string text;
    for (const std::string& line : m_sample)
        text += line + "\n";
    return text;
}

std::string Printable(const std::string& bytes, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Printable ASCII passes through, except the backslash, which is escaped too so that a
        // literal backslash in the data cannot pass for an escape. Example: byte 10 becomes
        // "\x0a".
        if (c >= 0x20 && c < 0x7f && c != '\\')
        {
            text += static_cast<char>(c);
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += escaped;
    }
    // Only the first `limit` bytes are shown, followed by the total size, e.g. "... (1048576
    // bytes)" for a megabyte with the default limit of 200.
    if (bytes.size() > limit)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Walks the response one answer at a time from `at`. Each answer is accepted only if it equals,
// byte for byte, one of the forms the server writes for that status, and the function returns
// false at the first answer that matches none. An empty response never enters the loop and counts
// as a close.
bool IsClientErrorOrClose(const std::string& response)
{
    // Several requests in one sending are several answers, each a 4xx.
    std::size_t at = 0;
    while (at < response.size())
    {
        const std::string prefix = "HTTP/1.1 4";
        const std::size_t lineEnd = response.find("\r\n", at);
        // The first line must start with "HTTP/1.1 4", end in CRLF, and have a space right after
        // the three digits. For "HTTP/1.1 404 Not found: /x\r\n", position at + 12 is that space
        // and the line is longer than 13 bytes.
        if (response.compare(at, prefix.size(), prefix) != 0 || lineEnd == std::string::npos
            || lineEnd < at + prefix.size() + 3 || response[at + prefix.size() + 2] != ' ')
            return false;
        // Starts one byte back, at the '4', so "404" is read. The message is everything after the
        // space up to the CRLF, e.g. "Not found: /x".
        const int code = std::stoi(response.substr(at + prefix.size() - 1, 3));
        const std::string message =
            response.substr(at + prefix.size() + 3, lineEnd - at - prefix.size() - 3);
        bool matched = false;
        // A refusal that says more than its reason (421: how to allow the
        // host) has a text of its own, of the length its head gives.
        std::string own;
        const std::string ownHead = Status(code, message);
        const std::size_t lengthAt = ownHead.find("content-length: ");
        const std::size_t ownHeadEnd = response.find("\r\n\r\n", at);
        // When the rebuilt head carries a content-length and the response agrees with it up to
        // that header, the length is read from the response itself; 16 is the size of
        // "content-length: ".
        if (lengthAt != std::string::npos && ownHeadEnd != std::string::npos &&
            response.compare(at, lengthAt, ownHead, 0, lengthAt) == 0)
        {
            const std::size_t valueAt = at + lengthAt + 16;
            const std::size_t length = std::strtoul(response.c_str() + valueAt, nullptr, 10);
            // The answer is taken only when that many body bytes follow the blank line; otherwise
            // `own` stays empty and is skipped below.
            if (ownHeadEnd + 4 + length <= response.size())
                own = response.substr(at, ownHeadEnd + 4 + length - at);
        }
        // The forms are tried in order: the plain status answer, the one that announces the close,
        // then the answer with a text of its own.
        for (const std::string& answer : {Status(code, message), ClosingStatus(code, message), own})
        {
            if (answer.empty())
                continue;
            if (response.compare(at, answer.size(), answer) == 0)
            {
                at += answer.size();
                matched = true;
                break;
            }
        }
        // Bytes that match none of the forms, including a form cut short, make the whole response
        // fail.
        if (!matched)
            return false;
    }
    return true;
}
