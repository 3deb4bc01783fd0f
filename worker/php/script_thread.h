#pragma once

// The thread that runs every script, one after the other, on a stack of its
// own, while request workers wait for their script and live on small stacks.
//
// A script may go deep (nested data printed or serialised, callbacks from
// sorting, regular expressions), and the engine has no guard against running
// off its stack: it needs what a program's main thread gets. Giving every
// worker such a stack would make each one expensive to create.
//
// One long-lived thread also keeps the engine's working memory (its heap,
// its globals, the cached scripts it reads) in the caches of the processor
// it runs on, where scripts run on whichever worker got the lock next would
// pull it over from another processor for each request; and it starts the
// next script as soon as one ends, without waking another thread in between.
// Together that is a third of an application request's time.

// Runs task(context) to its end on the script thread, and returns when it
// has ended. Tasks run one at a time, in the order they were handed in.
// The task must not throw or jump out of itself.
// False, with nothing run, when the thread cannot be started (out of
// memory or threads); a later call tries again.
bool RunOnScriptThread(void (*task)(void*), void* context);
