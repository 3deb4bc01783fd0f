// One request through the engine, from request start to request end.
// Internal to the library.
#ifndef QUORVEL_REQUEST_RUN_H
#define QUORVEL_REQUEST_RUN_H

#include "request_state.h"

// Result when the request could not start or the script could not be opened.
constexpr int kRequestRefused = -1;

// Runs the script `request` names on the calling thread; its output is
// appended to the request's. Returns the script's exit status, 255 when the
// engine bailed out, or kRequestRefused.
int runRequest(RequestState& request);

// Sets the request's failure from its result: why it was refused, its last
// fatal error, or its exit status. Nothing for a result of 0.
void noteFailure(RequestState& request, int result);

#endif // QUORVEL_REQUEST_RUN_H
