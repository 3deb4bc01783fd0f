// Engine start at library load, shutdown at unload, and the per-thread
// engine context. Internal to the library.
#ifndef QUORVEL_GATEWAY_LIFECYCLE_H
#define QUORVEL_GATEWAY_LIFECYCLE_H

// Whether the engine started when the library was loaded.
bool engineStarted();

// Gives the calling thread its engine context (created on first use) and
// makes sure it is freed when the thread ends. Nothing to do with an engine
// that is not thread-safe.
void attachThreadContext();

#endif // QUORVEL_GATEWAY_LIFECYCLE_H
