#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the engine said about a script's run, for the log beside its answer:
// a value that travels with the run's result, so that each request's
// messages stay with it whichever thread or process ran it.
struct ScriptMessages
{
    // The engine's log messages, oldest first, as it formats them
    // ("PHP Warning:  ... on line 3"); one may span several lines.
    std::vector<std::string> messages;
    // Messages the gateway counted but did not keep.
    std::uint64_t notKept = 0;
    // Why the run failed ("exit status 3", the fatal error); "" when it did
    // not.
    std::string failure;

    bool Empty() const { return messages.empty() && notKept == 0 && failure.empty(); }
};

// The messages of a gateway buffer: each followed by a NUL, `length` bytes
// in all (null for none).
std::vector<std::string> SplitMessages(const char* bytes, int length);
