#include "request_output.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The output is handed out as an int length.
constexpr std::size_t kMaxKeptOutput = INT_MAX;

struct OutputSink {
    ExtOutputSink function = nullptr;
    void* context = nullptr;
};

// Set between requests by the one caller; read while its request runs.
OutputSink sink;

bool keep(RequestState& request, const char* bytes, std::size_t length)
{
    if (length > kMaxKeptOutput - request.outputLength) {
        return false;
    }
    const std::size_t needed = request.outputLength + length;
    if (needed > request.outputCapacity) {
        // Doubling: a script that echoes a byte at a time costs no copy of
        // everything before it at each byte.
        const std::size_t capacity = std::min(std::max(needed, 2 * std::size_t{request.outputCapacity}), kMaxKeptOutput);
        auto* grown = static_cast<char*>(std::realloc(request.output, capacity));
        if (grown == nullptr) {
            return false;
        }
        request.output = grown;
        request.outputCapacity = static_cast<std::uint32_t>(capacity);
    }
    std::memcpy(request.output + request.outputLength, bytes, length);
    request.outputLength = static_cast<std::uint32_t>(needed);
    return true;
}

bool handOn(RequestState& request, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const std::size_t piece = std::min(length, kMaxKeptOutput);
        if (sink.function(sink.context, bytes, static_cast<int>(piece)) != 0) {
            request.sinkRefused = true;
            request.outputLength = 0;
            return false;
        }
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool handOnKept(RequestState& request)
{
    const std::size_t length = request.outputLength;
    request.outputLength = 0;
    return handOn(request, request.output, length);
}

} // namespace

void setOutputSink(ExtOutputSink function, void* context)
{
    sink = {function, context};
}

bool outputSinkSet()
{
    return sink.function != nullptr;
}

bool takeOutput(RequestState& request, const char* bytes, std::size_t length)
{
    if (request.sinkRefused) {
        return false;
    }
    // The header block stays whole: it goes on with what follows it.
    if (sink.function == nullptr || request.writingHead) {
        return keep(request, bytes, length);
    }
    // A long write goes on as it is, after what was waiting, without a copy.
    if (length >= kStreamThreshold) {
        return handOnKept(request) && handOn(request, bytes, length);
    }
    return keep(request, bytes, length) && (request.outputLength < kStreamThreshold || handOnKept(request));
}

bool handOnWaitingOutput(RequestState& request)
{
    if (request.sinkRefused) {
        return false;
    }
    return sink.function == nullptr || handOnKept(request);
}
