#include "connection/serving_threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

#include "connection/conversation.h"

namespace
{
// A thread's own stack. Its code goes a few KiB deep; scripts run in
// processes of their own. Small stacks are cheap to create, and the C library
// keeps many of them for reuse.
constexpr std::size_t kThreadStackSize = 1024 * 1024;
// The most threads that run at once: each holds a connection whose request
// waits (for a script process, a slow client); beyond it, new work waits in
// the ready set for one of them.
constexpr int kMostThreads = 1024;
// How long an extra thread must go unneeded before it ends.
constexpr std::chrono::seconds kThreadReview(2);

int Processors()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
} // namespace

ServingThreads::ServingThreads(int least)
    : m_budget(least, kMostThreads, kThreadReview, ThreadBudget::Clock::now())
{
}

std::shared_ptr<ServingThreads> ServingThreads::Start()
{
    const int least = Processors();
    std::shared_ptr<ServingThreads> threads(new ServingThreads(least));
    for (int started = 0; started < least; ++started)
    {
        if (threads->StartThread())
            continue;
        threads->End(std::chrono::milliseconds(0));
        throw std::system_error(EAGAIN, std::generic_category(), "cannot start a serving thread");
    }
    return threads;
}

bool ServingThreads::StartThread()
{
    auto* self = new (std::nothrow) std::shared_ptr<ServingThreads>(shared_from_this());
    if (!self)
        return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ++m_alive;
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, &ServingThreads::Run, self);
    pthread_attr_destroy(&attributes);
    if (failed == 0)
        return true;
    --m_alive;
    delete self;
    return false;
}

void* ServingThreads::Run(void* self)
{
    const std::unique_ptr<std::shared_ptr<ServingThreads>> threads(
        static_cast<std::shared_ptr<ServingThreads>*>(self));
    (*threads)->Serve();
    --(*threads)->m_alive;
    return nullptr;
}

void ServingThreads::Serve()
{
    while (!m_ending && m_budget.StartWaiting(ThreadBudget::Clock::now()))
    {
        ReadySet::Work work = m_ready.Wait(m_budget.WaitLimit());
        if (m_budget.Woke(work.connection != nullptr) && !StartThread())
            m_budget.Unstarted();
        if (work.closed)
            return;
        if (work.connection)
            ServeConnection(std::move(work.connection));
    }
}

void ServingThreads::ServeConnection(std::unique_ptr<ServedConnection> served)
{
    ++m_serving;
    if (Converse(*served) == Conversation::Waiting && !m_ending && m_ready.Park(served))
    {
        --m_serving;
        return;
    }
    // Closed here, if the conversation did not close it.
    served.reset();
    --m_serving;
}

bool ServingThreads::AddListener(int listener, ConnectionTerms terms, std::string& error)
{
    return m_ready.AddListener(listener, std::move(terms), error);
}

void ServingThreads::RemoveListener(int listener)
{
    m_ready.RemoveListener(listener);
}

void ServingThreads::Adopt(NextConnection accepted)
{
    const int socket = accepted.socket;
    std::unique_ptr<ServedConnection> served;
    try
    {
        served = std::make_unique<ServedConnection>(std::move(accepted));
    }
    catch (const std::bad_alloc&)
    {
        // Not taken over by anything yet.
        close(socket);
        return;
    }
    // Refused once ended: `served` closes it.
    m_ready.Resume(served);
}

bool ServingThreads::End(std::chrono::milliseconds wait)
{
    m_ending = true;
    m_ready.Close();
    // A thread woken from its wait only returns and ends.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (m_alive.load() > m_serving.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
