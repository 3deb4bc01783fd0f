/*
 * Builds chunk size lines in lower-case hex, with digits prepended from the lowest nibble up: 300
 * gives "12c\r\n".
 */
#include "http/chunked_framing.h"

const char* const kChunkEnd = "\r\n";
const char* const kLastChunk = "0\r\n\r\n";

std::string ChunkSizeLine(std::size_t size)
{
    static const char kHexDigits[] = "0123456789abcdef";
    std::string digits;
    do
    {
        digits.insert(digits.begin(), kHexDigits[size & 0xF]);
        size >>= 4;
    } while (size != 0);
    return digits + "\r\n";
}
