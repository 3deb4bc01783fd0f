// Starts the engine when the library is loaded and shuts it down when the
// library is unloaded.
#include "gateway_lifecycle.h"

#include "gateway_module.h"
#include "script_watch.h"

#include "php_main.h"
#include "zend_signal.h"

#ifdef ZTS
#include <pthread.h>
#endif // ZTS

namespace {

bool engineIsStarted = false;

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
#endif // ZTS

__attribute__((constructor)) void loadGateway()
{
#ifdef ZTS
    tsrm_startup(kExpectedThreads, kExpectedResources, 0, nullptr);
    php_reserve_tsrm_memory();
    ts_resource_ex(0, nullptr);
    threadEndKeyCreated = pthread_key_create(&threadEndKey, freeThreadContext) == 0;
#endif // ZTS
    // As the engine's own interfaces do: signal handling first, then the
    // server interface, then module start. A failed start is not fatal to
    // the loading program; its requests are refused instead.
    zend_signal_startup();
    sapi_startup(&gatewayModule);
    engineIsStarted = gatewayModule.startup(&gatewayModule) == SUCCESS;
    openScriptWatch();
}

__attribute__((destructor)) void unloadGateway()
{
    closeScriptWatch();
    sapi_shutdown();
#ifdef ZTS
    if (threadEndKeyCreated) {
        pthread_key_delete(threadEndKey);
    }
    tsrm_shutdown();
#endif // ZTS
}

} // namespace

bool engineStarted()
{
    return engineIsStarted;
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
