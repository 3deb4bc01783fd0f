#include "script_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>

namespace
{
// What the main thread of a program gets on this system by default.
constexpr std::size_t kScriptStackSize = 8 * 1024 * 1024;

// Everything below is used by one script at a time, as the caller holds
// the script lock; the stack is made on first use and never released.
char* g_stackBase = nullptr;
ucontext_t g_callerContext;
ucontext_t g_scriptContext;
void (*g_task)(void*) = nullptr;
void* g_taskContext = nullptr;

// The stack with an inaccessible page below it, so that running off its
// end stops the process instead of writing over other memory.
bool ReserveStack()
{
    if (g_stackBase)
        return true;
    const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* block = mmap(nullptr, guard + kScriptStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (block == MAP_FAILED)
        return false;
    if (mprotect(block, guard, PROT_NONE) != 0)
    {
        munmap(block, guard + kScriptStackSize);
        return false;
    }
    g_stackBase = static_cast<char*>(block) + guard;
    return true;
}

// Entered on the script stack; returning resumes the caller (uc_link).
void RunTask()
{
    g_task(g_taskContext);
}
} // namespace

bool RunOnScriptStack(void (*task)(void*), void* context)
{
    if (!ReserveStack() || getcontext(&g_scriptContext) != 0)
        return false;
    g_scriptContext.uc_stack.ss_sp = g_stackBase;
    g_scriptContext.uc_stack.ss_size = kScriptStackSize;
    g_scriptContext.uc_link = &g_callerContext;
    makecontext(&g_scriptContext, RunTask, 0);
    g_task = task;
    g_taskContext = context;
    return swapcontext(&g_callerContext, &g_scriptContext) == 0;
}
