// The server interface module the engine is started with: its record and
// callbacks. The callbacks find the running request through the engine's
// server context. Internal to the library.
#ifndef QUORVEL_ENGINE_MODULE_H
#define QUORVEL_ENGINE_MODULE_H

#include "php.h"
#include "SAPI.h"

#include "request_state.h"

extern sapi_module_struct gatewayModule;

// The request the engine runs on the calling thread: from request start to
// request end the server context points at it.
void attachRequest(RequestState* request);
void detachRequest();

#endif // QUORVEL_ENGINE_MODULE_H
