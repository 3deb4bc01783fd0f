/*
 * Decodes chunked request bodies incrementally. All parser state lives in the members between
 * calls, so a size line, a CRLF or a chunk cut across two pieces carries on where the last piece
 * stopped. Chunk data is copied in runs; every other byte goes one at a time through the CR check,
 * the line-length limit and the current step.
 */
#include "http/chunked_body.h"

#include "http/hex_digits.h"

#include <algorithm>

namespace
{
// A size line (with its extensions) or a trailer line longer than this is
// refused: nothing a client needs to send takes more.
const std::size_t kMaxChunkLine = 4096;
// More hex digits than this would not fit in 64 bits.
const unsigned kMaxSizeDigits = 15;
} // namespace

// Once the state has left NeedMore, the loop does not run: a later call takes no bytes, sets
// `used` to 0 and returns the same state.
ChunkedBody::State ChunkedBody::Feed(std::string_view input, std::string& body,
                                     std::size_t& used)
{
    std::size_t at = 0;
    while (m_state == NeedMore && at < input.size())
    {
        if (m_step == Step::Data)
        {
            // The smaller of what the chunk still owes and what this piece holds. It fits in
            // size_t because it never exceeds input.size().
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_chunkLeft, input.size() - at));
            body.append(input.data() + at, take);
            at += take;
            m_chunkLeft -= take;
            if (m_chunkLeft == 0)
            {
                m_step = Step::DataEnd;
                m_sawCr = false;
            }
            // Data bytes skip the line rules below: a CR or LF inside a chunk is body content.
            continue;
        }

        // A CR sets m_sawCr and is consumed, so the byte after it must be the LF. A line end is
        // never counted against kMaxChunkLine.
        const char c = input[at++];
        // A CR belongs only right before an LF.
        if (m_sawCr && c != '\n')
        {
            m_state = Malformed;
            break;
        }
        if (c == '\r')
        {
            m_sawCr = true;
            continue;
        }
        const bool lineEnd = c == '\n';
        m_sawCr = false;
        if (!lineEnd && ++m_lineLength > kMaxChunkLine)
        {
            m_state = Malformed;
            break;
        }

        switch (m_step)
        {
        case Step::Size:
        {
            const int digit = HexValue(c);
            if (digit >= 0 && m_digits < kMaxSizeDigits)
            {
                // Fifteen hex digits reach at most 2^60 - 1, so this cannot overflow.
                m_chunkLeft = m_chunkLeft * 16 + static_cast<unsigned>(digit);
                ++m_digits;
                break;
            }
            // Refuses a size line with no digits, a sixteenth digit, or a character other than
            // ';', a blank or the line end. For "1a;x\r\n" the size is 26, ';' moves to Extension,
            // and the LF ends the line there.
            if (m_digits == 0 || digit >= 0 || (!lineEnd && c != ';' && c != ' ' && c != '\t'))
            {
                m_state = Malformed;
                break;
            }
            m_step = Step::Extension;
            // A line end right after the digits, as in "5\n", reaches Extension with lineEnd set
            // and ends the size line at once.
            [[fallthrough]];
        }
        case Step::Extension:
            if (!lineEnd)
                break;
            m_lineLength = 0;
            m_digits = 0;
            // A size of 0 is the last chunk; trailers or the empty line come next.
            if (m_chunkLeft == 0)
            {
                m_step = Step::Trailer;
                break;
            }
            // The room left is maxBody minus all of `body`, including what it held before this
            // call. The min keeps it from wrapping when the body is already over the limit. With
            // maxBody 100, 90 bytes held and a chunk of 11, 11 > 10 gives TooLarge.
            if (m_chunkLeft > m_maxBody - std::min<std::uint64_t>(m_maxBody, body.size()))
            {
                m_state = TooLarge;
                break;
            }
            m_step = Step::Data;
            break;
        case Step::DataEnd:
            if (!lineEnd)
                m_state = Malformed;
            else
                m_step = Step::Size;
            m_lineLength = 0;
            break;
        // A line end at the start of a trailer line is the empty line that ends the body.
        case Step::Trailer:
            if (lineEnd)
                m_state = Done;
            else
                m_step = Step::TrailerLine;
            break;
        case Step::TrailerLine:
            // The trailer lines count as one line against the limit.
            if (lineEnd)
                m_step = Step::Trailer;
            break;
        // Never reached, because data is handled before the switch.
        case Step::Data:
            break;
        }
    }
    // At Done, `at` sits just past the final LF.
    used = at;
    return m_state;
}
