#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decodes a request body sent with "transfer-encoding: chunked", on bytes
// only, fed in whatever pieces they arrive. Chunk extensions and trailer
// lines are read and dropped; lines may end in "\r\n" or a bare "\n".
class ChunkedBody
{
public:
    enum State
    {
        NeedMore, // every byte given was taken; the body goes on
        Done,     // the last chunk and the trailers are read
        Malformed,
        TooLarge  // the decoded body would pass the limit
    };

    explicit ChunkedBody(std::uint64_t maxBody) : m_maxBody(maxBody) {}

    // Decodes from `input`, appending the body's bytes to `body`. `used`
    // tells how many bytes of `input` belong to the body: at Done the rest
    // is what follows the body on the connection.
    State Feed(std::string_view input, std::string& body, std::size_t& used);

private:
    enum class Step
    {
        Size,       // hex digits of a chunk's size
        Extension,  // the rest of the size line
        Data,       // the chunk's bytes
        DataEnd,    // the line end after them
        Trailer,    // a trailer line, or the empty line that ends the body
        TrailerLine // the rest of a trailer line that is not empty
    };

    Step m_step = Step::Size;
    std::uint64_t m_maxBody;
    std::uint64_t m_chunkLeft = 0;
    // Digits of the size line read so far, and bytes of the current line
    // (so a line without end cannot go on for ever).
    unsigned m_digits = 0;
    std::size_t m_lineLength = 0;
    bool m_sawCr = false;
    State m_state = NeedMore;
};
