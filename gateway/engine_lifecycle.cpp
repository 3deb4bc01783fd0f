// As the engine's own interfaces do: signal handling, then the server
// interface, then module start; at the end module end, then the server
// interface, each undone in reverse order.
#include "engine_lifecycle.h"

#include "engine_module.h"
#include "engine_settings.h"

#include <atomic>

#include "php_main.h"
#include "zend_signal.h"

#ifdef ZTS
#include <pthread.h>
#endif // ZTS

namespace {

enum class EngineState { NotStarted, Idle, Running, Ended };

// The program may end while a request still runs on another thread (the
// caller need not wait for it): the engine then stays as it is, since ending
// it would pull it from under that request.
std::atomic<EngineState> engineState{EngineState::NotStarted};

#ifdef ZTS
// Room for this many threads' contexts to begin with; the table grows.
constexpr int kExpectedThreads = 8;
// The library's own resource (the "cgi" module's globals) to begin with.
constexpr int kExpectedResources = 1;

// Its value is set in every thread that got an engine context; the
// destructor then frees that context when the thread ends.
pthread_key_t threadEndKey;
bool threadEndKeyCreated = false;
char threadHasContext;

void freeThreadContext(void* /*marker*/)
{
    ts_free_thread();
}

void startThreadContexts()
{
    tsrm_startup(kExpectedThreads, kExpectedResources, 0, nullptr);
    php_reserve_tsrm_memory();
    ts_resource_ex(0, nullptr);
    threadEndKeyCreated = pthread_key_create(&threadEndKey, freeThreadContext) == 0;
}

void endThreadContexts()
{
    if (threadEndKeyCreated) {
        pthread_key_delete(threadEndKey);
    }
    tsrm_shutdown();
}
#else
void startThreadContexts() {}
void endThreadContexts() {}
#endif // ZTS

// A failed start is not fatal to the loading program; its requests are
// refused instead.
__attribute__((constructor)) void loadGateway()
{
    startThreadContexts();
    zend_signal_startup();
    sapi_startup(&gatewayModule);
    // Read by the engine's start of its configuration, after the INI files;
    // the interface's start above clears it.
    gatewayModule.ini_entries = const_cast<char*>(startIniEntries());
    // Module start.
    if (gatewayModule.startup(&gatewayModule) == FAILURE) {
        sapi_shutdown();
        endThreadContexts();
        return;
    }
    engineState = EngineState::Idle;
}

__attribute__((destructor)) void unloadGateway()
{
    EngineState idle = EngineState::Idle;
    if (!engineState.compare_exchange_strong(idle, EngineState::Ended)) {
        return; // not started, or a request still runs
    }
    // Module end: every module's, this library's and the opcode cache's.
    php_module_shutdown();
    sapi_shutdown();
    endThreadContexts();
}

} // namespace

bool claimEngine()
{
    EngineState idle = EngineState::Idle;
    return engineState.compare_exchange_strong(idle, EngineState::Running);
}

void releaseEngine()
{
    engineState = EngineState::Idle;
}

bool engineStarted()
{
    const EngineState state = engineState;
    return state == EngineState::Idle || state == EngineState::Running;
}

void attachThreadContext()
{
#ifdef ZTS
    ts_resource_ex(0, nullptr);
    if (threadEndKeyCreated) {
        pthread_setspecific(threadEndKey, &threadHasContext);
    }
#endif // ZTS
}
