#include "connection/request_handler.h"

#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>

#include "connection/connection.h"
#include "connection/conversation.h"
#include "log/exchange_log.h"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A worker's own stack. Its code goes a few KiB deep; scripts run in
// processes of their own. Small stacks are cheap to create, and the C library
// keeps many of them for reuse.
const unsigned int kWorkerStackSize = 1024 * 1024;
// How long a worker whose connection ended waits to be handed the next one,
// and how many wait at most: enough for a browser's or a load generator's
// next connections, without keeping threads around long for nothing.
const milliseconds kIdleWorkerWait(2000);
const std::size_t kMaxIdleWorkers = 64;
// How long the program's end waits for the waiting workers to be gone.
const milliseconds kIdleWorkersEndWait(1000);
} // namespace

std::atomic<int> CRequestHandler::ms_running{0};
std::atomic<int> CRequestHandler::ms_serving{0};
std::atomic<int> CRequestHandler::ms_idleThreads{0};

void CRequestHandler::Launch(int connection, const ServingSettings& settings,
                             std::shared_ptr<RequestLog> log,
                             std::shared_ptr<const StopSignal> stop)
{
    CRequestHandler* worker = nullptr;
    try
    {
        NextConnection next{connection, settings, std::move(log), std::move(stop)};
        if (Idle().HandOver(next))
            return;
        worker = new CRequestHandler(std::move(next));
    }
    catch (const std::bad_alloc&)
    {
        close(connection);
        return;
    }
    // A detached thread that never ran is ours to delete; its destructor
    // closes the connection.
    if (worker->Create(kWorkerStackSize) != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR)
        delete worker;
}

CRequestHandler::CRequestHandler(NextConnection&& connection)
    : wxThread(wxTHREAD_DETACHED), m_next(std::move(connection))
{
    ++ms_running;
    ++ms_serving;
}

CRequestHandler::~CRequestHandler()
{
    // Only a worker whose thread never ran still holds its connection here:
    // it is closed without waiting for the client.
    if (m_next.socket >= 0)
    {
        close(m_next.socket);
        --ms_serving;
    }
    --ms_running;
}

int CRequestHandler::Running()
{
    return ms_running.load();
}

int CRequestHandler::Serving()
{
    return ms_serving.load();
}

int CRequestHandler::Waiting()
{
    return static_cast<int>(Idle().Waiting());
}

IdleWorkers& CRequestHandler::Idle()
{
    // Never destroyed: workers may wait on it while the process ends.
    static IdleWorkers* const idle = new IdleWorkers(kMaxIdleWorkers);
    return *idle;
}

bool CRequestHandler::EndIdleWorkers()
{
    Idle().EndAll();
    // A woken worker only returns from its wait and ends. The class
    // library's own tear-down must not begin before those threads are
    // through its code.
    const auto deadline = Clock::now() + kIdleWorkersEndWait;
    while (ms_idleThreads > 0)
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

wxThread::ExitCode CRequestHandler::Entry()
{
    do
    {
        {
            Connection connection(m_next.socket, std::move(m_next.stop));
            m_next.socket = -1;
            const ExchangeLog log(std::move(m_next.log), m_next.settings.logLevel);
            Converse(connection, m_next.settings, log);
        }
        // Nothing of the served connection stays while the worker waits:
        // its log may belong to a window that is gone by then.
        m_next = NextConnection();
        --ms_serving;
    } while (TakeNextConnection());
    return nullptr;
}

bool CRequestHandler::TakeNextConnection()
{
    static thread_local ThreadEnd s_countedOutAtEnd;
    (void)s_countedOutAtEnd;
    ++ms_idleThreads;
    // Without a connection the thread stays counted as idle until its end.
    if (!Idle().Await(kIdleWorkerWait, m_next))
        return false;
    --ms_idleThreads;
    ++ms_serving;
    return true;
}

CRequestHandler::ThreadEnd::~ThreadEnd()
{
    --ms_idleThreads;
}
