#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "worker_fixture.h"

// Sends `request` whole on a new connection to `port` and returns all that
// came back before the server closed. A connection that cannot be made
// fails the test.
std::string Fetch(unsigned short port, const std::string& request);

// The answer a request should get: `start`, then `rest`, which may be a
// view of a large shared text so that no client copies it.
struct ExpectedAnswer
{
    std::string start;
    std::string_view rest;
    std::size_t Size() const { return start.size() + rest.size(); }
};

// Sends `request` on a new connection to `port` and reads the answer to
// the close, comparing it piece by piece; "" when it was exactly
// `expected` (where that has kAnyTag, any tag), otherwise what differed.
std::string FetchAndCompare(unsigned short port, const std::string& request,
                            const ExpectedAnswer& expected);

// Sends `requests` on one connection, each after the answer to the one
// before or, when `pipelined`, all at once, and compares the answers in
// order; then the client ends its sending side and the server must close
// without sending more. "" when every answer was exact.
std::string FetchSeriesAndCompare(unsigned short port, const std::vector<std::string>& requests,
                                  const std::vector<ExpectedAnswer>& expected, bool pipelined);

// A served folder and a listener whose connections are all accepted and
// served by real serving threads, as the service's are.
class LoadTest : public WorkerTest
{
protected:
    void StartServing(int logLevel = LogNone, std::shared_ptr<RequestLog> log = nullptr);
    std::string Fetch(const std::string& request) { return ::Fetch(m_listener.Port(), request); }
};

// What the process holds, read from /proc/self.
struct ProcessUsage
{
    std::size_t threads = 0;
    std::size_t openFiles = 0;
    // Each open descriptor with what it names, for a failure's report.
    std::string openFileList;
    std::size_t residentBytes = 0;
};
ProcessUsage CurrentUsage();

// "" once the process holds no more descriptors than `before` did (waiting a
// few seconds for them to be let go); otherwise what it holds then and
// before. Fewer is no leak: a script process that ended is replaced, with a
// channel of its own, in its own time.
std::string DescriptorsLeftOpen(const ProcessUsage& before);

// Waits (bounded) until the process runs at most `threads` threads, that
// is until the serving threads started meanwhile have ended; false on the
// bound.
bool WaitForThreadsToEnd(std::size_t threads);

// Runs `job(index)` for every index below `count` on `threads` threads.
void RunOnThreads(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& job);

// Failures seen on client threads, gathered so that a broken server gives a
// short report instead of thousands of lines.
class FailureTally
{
public:
    void Add(const std::string& what);
    std::size_t Count() const;
    // The first few failures, one a line.
    std::string Sample() const;

private:
    mutable std::mutex m_lock; // guards m_count and m_sample
    std::size_t m_count = 0;
    std::vector<std::string> m_sample;
};

// Printable form of raw bytes for failure messages: control and non-ASCII
// bytes as \xHH, cut after `limit` bytes.
std::string Printable(const std::string& bytes, std::size_t limit = 200);

// Status answers as the server writes them, or a close: true for "" and for
// well-formed 4xx answers one after another, each with its exact length,
// with or without the line that says the connection closes.
bool IsClientErrorOrClose(const std::string& response);
