// The engine's signal handlers, installed once instead of at every request
// start. Internal to the library.
#ifndef QUORVEL_KEPT_SIGNAL_HANDLERS_H
#define QUORVEL_KEPT_SIGNAL_HANDLERS_H

// After each successful request start: the handlers are in place, and later
// starts leave them so.
void keepSignalHandlers();

#endif // QUORVEL_KEPT_SIGNAL_HANDLERS_H
