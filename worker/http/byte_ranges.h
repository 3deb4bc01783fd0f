#pragma once

#include <cstdint>
#include <string_view>

// The Range header of a request for a file (RFC 9110 section 14), judged
// against the file's length. Only one range is served: a request for
// several gets the whole file, which the RFC allows.
struct ByteRange
{
    enum Kind
    {
        WholeFile,     // no usable Range: send everything with 200
        Part,          // send bytes first..last (both included) with 206
        Unsatisfiable  // 416, "content-range: bytes */<length>"
    };
    Kind kind = WholeFile;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t Length() const { return last - first + 1; }
};

// `header` is the Range field's value. A value that does not follow the
// grammar, a unit other than bytes, several ranges, and any range of an
// empty file all give WholeFile: such a Range is ignored.
ByteRange ParseByteRange(std::string_view header, std::uint64_t fileLength);
