#include "php/script_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>

#include "connection/wake_flag.h"

namespace
{
// What the main thread of a program gets on this system by default.
constexpr std::size_t kScriptStackSize = 8 * 1024 * 1024;

struct Task
{
    Task(void (*run)(void*), void* context) : run(run), context(context) {}

    void (*run)(void*);
    void* context;
    WakeFlag ended;
};

// The queue of tasks and the thread that takes them. Made once and never
// destroyed: the thread waits on it for the process's life, and a condition
// variable must not be destroyed while a thread waits on it.
struct ScriptQueue
{
    std::mutex lock;
    std::condition_variable taskAdded;
    std::deque<Task*> tasks;
    bool forkNoted = false;
    bool threadStarted = false;
};

// Set in the child of a fork, where the only thread is the one that forked.
std::atomic<bool> g_inForkedChild{false};

void NoteForkedChild()
{
    g_inForkedChild = true;
}

ScriptQueue& Queue()
{
    static ScriptQueue* const queue = new ScriptQueue;
    return *queue;
}

void* ServeTasks(void*)
{
    ScriptQueue& queue = Queue();
    std::unique_lock<std::mutex> hold(queue.lock);
    for (;;)
    {
        queue.taskAdded.wait(hold, [&queue] { return !queue.tasks.empty(); });
        Task* task = queue.tasks.front();
        queue.tasks.pop_front();
        hold.unlock();
        task->run(task->context);
        // A script that forked returns here twice. The child is this thread
        // alone: no worker waits for it, and the parent answers the request.
        // Ending it here keeps it from waiting for tasks, and holding the
        // listening socket, forever.
        if (g_inForkedChild)
            _exit(0);
        task->ended.Raise();
        hold.lock();
    }
    return nullptr;
}

// Called with the queue's lock held.
bool StartThread(ScriptQueue& queue)
{
    if (queue.threadStarted)
        return true;
    // Told by the fork itself, so that telling takes no system call per script.
    if (!queue.forkNoted)
        queue.forkNoted = pthread_atfork(nullptr, nullptr, NoteForkedChild) == 0;
    if (!queue.forkNoted)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    // The C library puts an inaccessible guard page below the stack, so
    // running off its end stops the process instead of writing over other
    // memory.
    const bool started = pthread_attr_setstacksize(&attributes, kScriptStackSize) == 0 &&
                         pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, ServeTasks, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    queue.threadStarted = started;
    return started;
}
} // namespace

bool RunOnScriptThread(void (*task)(void*), void* context)
{
    Task entry(task, context);
    try
    {
        ScriptQueue& queue = Queue();
        std::unique_lock<std::mutex> hold(queue.lock);
        if (!StartThread(queue))
            return false;
        queue.tasks.push_back(&entry);
        hold.unlock();
        // Outside the lock, so the thread does not wake only to wait for it.
        queue.taskAdded.notify_one();
        entry.ended.Wait();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}
