// Decoding of chunked request bodies, on bytes.
#include <gtest/gtest.h>

#include "http/chunked_body.h"

namespace
{
// One input and the verdict expected for it; body and used are checked only when state is Done.
struct Case
{
    const char* name;
    std::string input;
    ChunkedBody::State state;
    std::string body; // when Done
    std::size_t used; // when Done: where the body ends in `input`
};

// Bodies over 16 bytes are TooLarge: size "11" (17) is refused, "10" (16) decodes, and chunks of 8
// and 9 are refused together because 17 exceeds 16.
const std::uint64_t kLimit = 16;

// For "one chunk", used is 3 ("5\r\n") + 7 ("hello\r\n") + 3 ("0\r\n") + 2 (final "\r\n") = 15,
// leaving "GET" untouched for the next request.
const Case kCases[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\nGET", ChunkedBody::Done, "hello", 15},
    {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", ChunkedBody::Done, "abcde", 20},
    {"empty body", "0\r\n\r\n", ChunkedBody::Done, "", 5},
    {"data shorter than its size", "b\r\nabcdef\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
     ChunkedBody::Malformed, "", 0},
    {"hex digit in capitals", "A\r\n0123456789\r\n0\r\n\r\n", ChunkedBody::Done, "0123456789", 20},
    {"hex digit in lower case", "f\r\n0123456789abcde\r\n0\r\n\r\n", ChunkedBody::Done,
     "0123456789abcde", 25},
    {"extensions dropped", "3;name=value;x\r\nabc\r\n0;last\r\n\r\n", ChunkedBody::Done, "abc", 31},
    {"blank before an extension", "3 ;x\r\nabc\r\n0\r\n\r\n", ChunkedBody::Done, "abc", 16},
    {"trailers dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\nnext", ChunkedBody::Done, "abc",
     29},
    {"bare line feeds", "3\nabc\n0\n\n", ChunkedBody::Done, "abc", 9},
    {"leading zeros", "0003\r\nabc\r\n00\r\n\r\n", ChunkedBody::Done, "abc", 17},
    {"CR LF inside the data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", ChunkedBody::Done, "\r\n\r\n", 14},
    {"not finished", "5\r\nhel", ChunkedBody::NeedMore, "", 0},
    {"no size", "\r\nabc\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"size not hex", "g\r\nabc\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"signed size", "+3\r\nabc\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"blank before the size", " 3\r\nabc\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"CR without LF after a size", "3\rabc\r\n0\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"CR without LF in a trailer", "0\r\nX: a\rb\r\n\r\n", ChunkedBody::Malformed, "", 0},
    {"size too long to fit", "1000000000000000\r\n", ChunkedBody::Malformed, "", 0},
    {"one chunk beyond the limit", "11\r\n", ChunkedBody::TooLarge, "", 0},
    {"chunks beyond the limit together", "8\r\n12345678\r\n9\r\n", ChunkedBody::TooLarge, "", 0},
    {"exactly the limit", "10\r\n0123456789abcdef\r\n0\r\n\r\n", ChunkedBody::Done,
     "0123456789abcdef", 27},
};

// Feeds the pieces in order to one decoder and sums the bytes each Feed took, so used is the
// body's end in the joined input. With no pieces it returns NeedMore.
ChunkedBody::State Decode(const std::vector<std::string_view>& pieces, std::string& body,
                          std::size_t& used)
{
    ChunkedBody decoder(kLimit);
    used = 0;
    ChunkedBody::State state = ChunkedBody::NeedMore;
    for (const std::string_view piece : pieces)
    {
        std::size_t taken = 0;
        state = decoder.Feed(piece, body, taken);
        used += taken;
        // After a final verdict the rest is never fed, so bytes beyond the body's end never count
        // in used.
        if (state != ChunkedBody::NeedMore)
            break;
        // Bytes left untaken on NeedMore would be lost across a split, so each such piece must be
        // taken whole.
        EXPECT_EQ(taken, piece.size()) << "a decoder that needs more takes every byte";
    }
    return state;
}
} // namespace

TEST(ChunkedBody, DecodesAndRefuses)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::string body;
        std::size_t used = 0;
        // The whole input goes in as a single piece here; the split test below checks the same
        // cases in smaller pieces.
        EXPECT_EQ(Decode({c.input}, body, used), c.state);
        if (c.state != ChunkedBody::Done)
            continue;
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(used, c.used);
    }
}

// However the bytes arrive, the body, its end and the verdict are the same.
TEST(ChunkedBody, SplitAtEveryPositionDecodesTheSame)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Only cases that reach a final verdict are split.
        if (c.state == ChunkedBody::NeedMore)
            continue;
        const std::string_view input = c.input;
        // Cuts run from 1 to size - 1, so neither piece is empty, and the verdict, body and end
        // must match the unsplit run.
        for (std::size_t cut = 1; cut < input.size(); ++cut)
        {
            std::string body;
            std::size_t used = 0;
            EXPECT_EQ(Decode({input.substr(0, cut), input.substr(cut)}, body, used), c.state)
                << "split at " << cut;
            if (c.state != ChunkedBody::Done)
                continue;
            EXPECT_EQ(body, c.body) << "split at " << cut;
            EXPECT_EQ(used, c.used) << "split at " << cut;
        }
        // And one byte at a time.
        std::vector<std::string_view> bytes;
        // One piece per byte puts every state boundary, including between CR and LF, at a piece
        // edge.
        for (std::size_t i = 0; i < input.size(); ++i)
            bytes.push_back(input.substr(i, 1));
        std::string body;
        std::size_t used = 0;
        EXPECT_EQ(Decode(bytes, body, used), c.state) << "bytewise";
        if (c.state == ChunkedBody::Done)
            EXPECT_EQ(body, c.body) << "bytewise";
    }
}

TEST(ChunkedBody, OverlongExtensionOrTrailersAreRefused)
{
    // Extensions and trailers are dropped and never add to the 16-byte body limit, so overlong
    // ones must still be refused, as Malformed rather than TooLarge, though the bodies are 3 bytes
    // or empty.
    const std::string longText(5000, 'x');
    const std::pair<const char*, std::string> cases[] = {
        {"extension", "3;" + longText + "\r\nabc\r\n0\r\n\r\n"},
        {"trailer", "0\r\nX: " + longText + "\r\n\r\n"},
        {"many trailers", "0\r\n" +
                              [] {
                                  // A thousand trailer lines of 10 bytes each, 10000 in all: no
                                  // single line is long, so only their total can lead to the
                                  // refusal.
                                  std::string lines;
                                  for (int i = 0; i < 1000; ++i)
                                      lines += "X: 12345\r\n";
                                  return lines;
                              }() +
                              "\r\n"},
    };
    for (const auto& [name, input] : cases)
    {
        SCOPED_TRACE(name);
        std::string body;
        std::size_t used = 0;
        EXPECT_EQ(Decode({input}, body, used), ChunkedBody::Malformed);
    }
}
