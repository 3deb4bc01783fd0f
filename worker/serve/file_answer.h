#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_ranges.h"
#include "http/conditional_requests.h"

// What a request for a file asks beyond the file itself.
struct FileRequest
{
    // GET or HEAD: the conditions and the Range apply. A POST that names a
    // file gets it whole, as it always has.
    bool readOnly = true;
    Preconditions conditions;
    std::string_view range; // the Range value, "" when not sent
};

// The answer to a request for an existing file, decided on plain values.
struct FileAnswer
{
    int status = 200;  // 200, 206, 304, 412 or 416
    // The head as sent (status line through the blank line); empty for 412,
    // which is a plain status answer.
    std::string head;
    // Which bytes of the file follow the head of a 200 or 206 (none for a
    // HEAD request, which the caller leaves out itself).
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The text that follows the head of a 416 (not for HEAD).
    std::string text;
};

// The three first lines of a file answer stay server, content-type and
// content-length; accept-ranges, the validators, cache-control and (206)
// content-range follow. Last-modified is the file's time in whole seconds.
FileAnswer PlanFileAnswer(const FileRequest& request, std::string_view contentType,
                          const FileVersion& version);
