#include "php/script_thread.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>

#include <wx/thread.h>

#include "php/wake_flag.h"

namespace
{
// What the main thread of a program gets on this system by default.
constexpr unsigned int kScriptStackSize = 8 * 1024 * 1024;

struct Task
{
    Task(void (*run)(void*), void* context) : run(run), context(context) {}

    void (*run)(void*);
    void* context;
    // Raised without a lock: the waiting worker is woken once, rather than
    // woken only to wait again for a lock the script thread still holds.
    // That hand-back is on every script's path.
    WakeFlag ended;
};

// The queue of tasks and the thread that takes them. Made once and never
// destroyed: the thread waits on it for the process's life, and a condition
// variable must not be destroyed while a thread waits on it.
struct ScriptQueue
{
    std::mutex lock; // guards everything below
    std::condition_variable taskAdded;
    std::deque<Task*> tasks;
    bool threadStarted = false;
};

ScriptQueue& Queue()
{
    static ScriptQueue* const queue = new ScriptQueue;
    return *queue;
}

class ScriptThread : public wxThread
{
public:
    ScriptThread() : wxThread(wxTHREAD_DETACHED) {}

protected:
    ExitCode Entry() override
    {
        const pid_t process = getpid();
        ScriptQueue& queue = Queue();
        std::unique_lock<std::mutex> hold(queue.lock);
        for (;;)
        {
            queue.taskAdded.wait(hold, [&queue] { return !queue.tasks.empty(); });
            Task* task = queue.tasks.front();
            queue.tasks.pop_front();
            hold.unlock();
            task->run(task->context);
            // A script that forked returns here twice. The child is this
            // thread alone: no worker waits for it, and the parent answers
            // the request. Ending it here keeps it from waiting for tasks,
            // and holding the listening socket, forever.
            if (getpid() != process)
                _exit(0);
            task->ended.Raise();
            hold.lock();
        }
        return nullptr;
    }
};

// Called with the queue's lock held.
bool StartThread(ScriptQueue& queue)
{
    if (queue.threadStarted)
        return true;
    // The thread library puts an inaccessible guard page below the stack,
    // so running off its end stops the process instead of writing over
    // other memory. A detached thread that never ran is ours to delete.
    auto* thread = new ScriptThread;
    if (thread->Create(kScriptStackSize) != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR)
    {
        delete thread;
        return false;
    }
    queue.threadStarted = true;
    return true;
}
} // namespace

bool RunOnScriptThread(void (*task)(void*), void* context)
{
    try
    {
        Task entry(task, context);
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
