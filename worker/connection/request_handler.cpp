#include "connection/request_handler.h"

#include <pthread.h>
#include <unistd.h>

#include <new>
#include <thread>

#include "connection/conversation.h"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A worker's own stack. Its code goes a few KiB deep; scripts run in
// processes of their own. Small stacks are cheap to create, and the C library
// keeps many of them for reuse.
const std::size_t kWorkerStackSize = 1024 * 1024;
// How long a worker whose connection ended waits to be handed the next one,
// and how many wait at most: enough for a browser's or a load generator's
// next connections, without keeping threads around long for nothing.
const milliseconds kIdleWorkerWait(2000);
const std::size_t kMaxIdleWorkers = 64;
} // namespace

Workers::Workers() : m_idle(kMaxIdleWorkers)
{
}

void Workers::Launch(NextConnection connection)
{
    try
    {
        if (m_idle.HandOver(connection))
            return;
        if (CRequestHandler::Start(shared_from_this(), connection))
            return;
    }
    catch (const std::bad_alloc&)
    {
    }
    close(connection.socket);
}

int Workers::Waiting() const
{
    return static_cast<int>(m_idle.Waiting());
}

bool Workers::EndIdle(milliseconds wait)
{
    m_idle.EndAll();
    // A woken worker only returns from its wait and ends.
    const auto deadline = Clock::now() + wait;
    while (m_idleThreads > 0)
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

bool CRequestHandler::Start(std::shared_ptr<Workers> workers, NextConnection& connection)
{
    auto* handler = new CRequestHandler(std::move(workers), std::move(connection));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, &CRequestHandler::Run, handler);
    pthread_attr_destroy(&attributes);
    if (failed == 0)
        return true;
    // Never ran: the connection goes back to the caller, which closes it.
    connection = std::move(handler->m_next);
    --handler->m_workers->m_serving;
    delete handler;
    return false;
}

CRequestHandler::CRequestHandler(std::shared_ptr<Workers> workers, NextConnection&& connection)
    : m_workers(std::move(workers)), m_next(std::move(connection))
{
    ++m_workers->m_running;
    ++m_workers->m_serving;
}

CRequestHandler::~CRequestHandler()
{
    --m_workers->m_running;
}

void* CRequestHandler::Run(void* handler)
{
    auto* self = static_cast<CRequestHandler*>(handler);
    self->Entry();
    // A thread without a connection is counted idle until it is through.
    const std::shared_ptr<Workers> workers = self->m_workers;
    delete self;
    --workers->m_idleThreads;
    return nullptr;
}

void CRequestHandler::Entry()
{
    do
    {
        Converse(m_next);
        // Nothing of the served connection stays while the worker waits:
        // its log may belong to a window that is gone by then, and its run
        // holds the script pool of a service that may have stopped.
        m_next = NextConnection();
        --m_workers->m_serving;
    } while (TakeNextConnection());
}

bool CRequestHandler::TakeNextConnection()
{
    ++m_workers->m_idleThreads;
    if (!m_workers->m_idle.Await(kIdleWorkerWait, m_next))
        return false;
    --m_workers->m_idleThreads;
    ++m_workers->m_serving;
    return true;
}
