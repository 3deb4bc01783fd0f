#pragma once

// A stack kept for running scripts, so that request workers can live on
// small stacks of their own.
//
// A script may go deep (nested data printed or serialised, callbacks from
// sorting, regular expressions), and the engine has no guard against running
// off its stack: it needs what a program's main thread gets. Giving every
// worker such a stack makes each one expensive to create and, because the
// C library hands a finished thread's stack pages back to the system, each
// script's deep pages would be faulted in and released again per request.
// One stack, kept for the process's life and used by one script at a time,
// avoids both.

// Runs task(context) to its end on the script stack, then returns on the
// caller's own stack. The task must not throw or jump out of itself.
// The caller must hold the lock that lets one script run at a time.
// False, with nothing run, when the stack cannot be had (out of memory).
bool RunOnScriptStack(void (*task)(void*), void* context);
