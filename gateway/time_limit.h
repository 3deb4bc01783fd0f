// The script's time limit, as the caller's listener hears of it. Internal
// to the library.
#ifndef QUORVEL_TIME_LIMIT_H
#define QUORVEL_TIME_LIMIT_H

#include "quorvel_php.h"

void setTimeLimitListener(ExtTimeLimitListener listener, void* context);

// Module start, once it succeeded: every change of max_execution_time while
// a script runs reaches the listener.
void watchTimeLimit();

// After request start: the limit the script starts with.
void announceTimeLimit();

#endif // QUORVEL_TIME_LIMIT_H
