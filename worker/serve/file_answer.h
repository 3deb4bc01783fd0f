#pragma once

#include <cstdint>
#include <string_view>

#include "http/byte_ranges.h"
#include "http/conditional_requests.h"
#include "http/response.h"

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
    // 200 or 206 without its body yet; 304; 412 as a status answer; 416
    // with its text.
    Response response;
    // Which bytes of the file follow the head of a 200 or 206.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool SendsContent() const { return response.status == 200 || response.status == 206; }
};

// The three first lines of a file answer stay server, content-type and
// content-length; accept-ranges, the validators, cache-control and (206)
// content-range follow. Last-modified is the file's time in whole seconds.
FileAnswer PlanFileAnswer(const FileRequest& request, std::string_view contentType,
                          const FileVersion& version);
