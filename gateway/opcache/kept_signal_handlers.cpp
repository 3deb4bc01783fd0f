// Every request start installs the engine's handlers for the signals it
// defers (the time limit's SIGPROF, SIGTERM, SIGINT and others), reading each
// one back first: a system call per signal. Request end leaves the handlers
// installed, and nothing else in this process sets these signals, so once a
// start has installed them they stay. What a script sets through the
// process-control extension is set back to the engine's handler by that
// extension at request end.
#include "kept_signal_handlers.h"

#include "php.h"
#include "zend_signal.h"

void keepSignalHandlers()
{
#ifdef ZEND_SIGNALS
    SIGG(reset) = false;
#endif // ZEND_SIGNALS
}
