// The engine's log messages (errors, warnings, notices, deprecations and
// error_log() calls that error_reporting and log_errors let through), kept
// for the request they belong to, besides going where the engine sends them.
// Internal to the library.
//
// Two places see them. The engine hands a message to the interface's
// log_message only when no error_log file (or syslog) is set; that is where
// most arrive, formatted by the engine itself, and where messages of module
// start arrive with no request running. When error_log names a file the
// engine writes there instead, so the error callback in front of the
// engine's own keeps the same line it is about to write, under the same
// conditions. That callback also notes the request's last fatal error,
// logged or not, for the reason of a failed request.
#ifndef QUORVEL_ENGINE_MESSAGES_H
#define QUORVEL_ENGINE_MESSAGES_H

#include <cstddef>
#include <string>

#include "request_state.h"

// What a request keeps of its messages at most: the rest are counted only.
// Enough for thousands of warnings; bounded so that a script warning in a
// loop does not grow the process without end.
constexpr std::size_t kMaxKeptMessageBytes = 1024 * 1024;

// The log_message callback's part: keeps `message` for `request`, or for
// the program when no request runs (null).
void keepLoggedMessage(RequestState* request, const char* message);

// Module start, once it succeeded: puts the library's error callback in
// front of the engine's.
void watchEngineErrors();

// Messages logged while no request ran, since the previous call, in the
// form of RequestState::messages; the count of those not kept.
void takeMessagesOutsideRequests(std::string& messages, std::uint32_t& notKept);

#endif // QUORVEL_ENGINE_MESSAGES_H
