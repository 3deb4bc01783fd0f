// The running request's output: kept for extGetResponse, or handed on to
// the caller's sink as the script writes it. Internal to the library.
#ifndef QUORVEL_REQUEST_OUTPUT_H
#define QUORVEL_REQUEST_OUTPUT_H

#include <cstddef>

#include "quorvel_php.h"
#include "request_state.h"

// Output waiting for the sink is handed on once it is this long: pieces
// big enough that passing them on costs little, small enough that a long
// answer never piles up.
constexpr std::size_t kStreamThreshold = 64 * 1024;

void setOutputSink(ExtOutputSink sink, void* context);
bool outputSinkSet();

// Takes bytes the script wrote. False when they can go nowhere: no room to
// keep them, or the sink refused them (then, and for the rest of the
// request, the connection counts as aborted).
bool takeOutput(RequestState& request, const char* bytes, std::size_t length);

// The script flushed: what waits goes to the sink, if one is set. False as
// for takeOutput.
bool handOnWaitingOutput(RequestState& request);

#endif // QUORVEL_REQUEST_OUTPUT_H
