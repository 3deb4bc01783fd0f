#pragma once

#include <cstddef>
#include <string>

// The framing of a body sent with "transfer-encoding: chunked", on bytes
// only: each chunk is its size line, its bytes and a line end; a chunk of
// no bytes ends the body.

// "<size in hexadecimal>\r\n"; `size` must not be 0, which would end the body.
std::string ChunkSizeLine(std::size_t size);

// What follows a chunk's bytes.
extern const char* const kChunkEnd;

// The last chunk, and the empty line that ends the trailers (none are sent).
extern const char* const kLastChunk;
