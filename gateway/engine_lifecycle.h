// Engine start when the library is loaded, engine end when it is unloaded,
// and the per-thread engine context. Internal to the library.
#ifndef QUORVEL_ENGINE_LIFECYCLE_H
#define QUORVEL_ENGINE_LIFECYCLE_H

// Claims the started engine for one request; false when it did not start or
// has ended. Each successful claim is followed by releaseEngine.
bool claimEngine();
void releaseEngine();

// Whether the engine started and has not ended.
bool engineStarted();

// Gives the calling thread its engine context (created on first use) and
// makes sure it is freed when the thread ends. Nothing to do with an engine
// that is not thread-safe.
void attachThreadContext();

#endif // QUORVEL_ENGINE_LIFECYCLE_H
