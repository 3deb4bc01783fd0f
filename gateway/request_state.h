// Everything of one request: what the caller handed over for it and the
// output the script made. Made fresh at extDone, so nothing of one request
// reaches the next. While the engine runs the request, its server context
// points here, which is how the module's callbacks find it. Internal to the
// library.
#ifndef QUORVEL_REQUEST_STATE_H
#define QUORVEL_REQUEST_STATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "header_variables.h"
#include "quorvel_php.h"

struct RequestState {
    // The request's own variables by name, as the caller gave them (the
    // record's members under their names, or extExecVariables' list); read
    // only while the request runs.
    const ExtVariable* given = nullptr;
    std::size_t givenCount = 0;
    // From extSetHeaders: HTTP_ variables of the request's header lines.
    // They take the place of given variables of the same name.
    std::vector<ServerVariable> headerVariables;
    // From extSetVariable: server variables that take the place of given
    // and header variables of the same name, or come in addition.
    std::vector<ServerVariable> extraVariables;

    const char* postData = nullptr; // the caller's POST bytes, or null
    std::uint32_t postOffset = 0;   // POST bytes handed to the engine so far

    char* output = nullptr;           // grown by realloc; freed at extDone
    std::uint32_t outputLength = 0;   // bytes in output
    std::uint32_t outputCapacity = 0; // bytes allocated for output
    // While the header block is written: it is handed on whole.
    bool writingHead = false;
    // The output sink refused output: the connection counts as aborted.
    bool sinkRefused = false;

    // From the engine's request start until its request end, so that a
    // bailout can still end the request.
    bool engineRequestOpen = false;

    // The engine's log messages while the request ran, each followed by a
    // NUL (see engine_messages.h).
    std::string messages;
    std::uint32_t messagesNotKept = 0;
    // Why the request was refused, when it was; a static text.
    const char* refusal = nullptr;
    // The last fatal error as the engine formats it; "" when none.
    std::string lastFatalError;
    // Why the request did not end with status 0; "" when it did.
    std::string failure;
    // A message already kept that the engine may still hand to log_message
    // (an error_log file it cannot open): kept once only.
    std::string keptAheadOfEngine;
};

#endif // QUORVEL_REQUEST_STATE_H
