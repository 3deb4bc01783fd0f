/*
 * Checks LogText, which turns raw bytes into display text: valid UTF-8 passes through unchanged,
 * and every byte outside a valid sequence becomes a four-character \xNN escape. A table of named
 * cases runs in one test, and a second test feeds all 256 byte values plus one two-byte character.
 */
#include <string>

#include <gtest/gtest.h>

#include "log_text.h"

namespace
{
struct LogTextCase
{
    const char* name;
    std::string bytes;
    std::string expectedUtf8;
};

// Expected strings hold the escapes as literal backslash text, so "\\xE9" means four characters.
const LogTextCase kCases[] = {
    {"plain text with line ends", "GET / HTTP/1.1\r\nHost: a\r\n", "GET / HTTP/1.1\r\nHost: a\r\n"},
    {"empty", "", ""},
    {"two-, three- and four-byte UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"Latin-1 byte", "/caf\xE9.html", "/caf\\xE9.html"},
    {"lone continuation byte", "a\x80z", "a\\x80z"},
    {"sequence cut by the end", "ab\xE2\x82", "ab\\xE2\\x82"},
    {"sequence cut by ASCII", "\xE2\x82z", "\\xE2\\x82z"},
    {"overlong two-byte slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"overlong three-byte", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
    {"UTF-16 surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"bytes never in UTF-8", "\xFE\xFF", "\\xFE\\xFF"},
    {"NUL inside text", std::string("a\0b", 3), "a\\x00b"},
};
}

TEST(LogText, ShowsValidUtf8AsItIsAndEscapesEveryOtherByte)
{
    for (const LogTextCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const wxString text = LogText(c.bytes);
        const wxScopedCharBuffer utf8 = text.utf8_str();
        // Compared as UTF-8 bytes, so a passed-through character and an escape can never be
        // mistaken for each other.
        EXPECT_EQ(std::string(utf8.data(), utf8.length()), c.expectedUtf8);
    }
}

TEST(LogText, KeepsEveryByteOfALongMixedText)
{
    // Every byte value once, then a valid multibyte character: nothing is
    // lost and the result is never empty.
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    bytes += "\xC3\xA9";

    const wxString converted = LogText(bytes);
    const wxScopedCharBuffer utf8 = converted.utf8_str();
    const std::string text(utf8.data(), utf8.length());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.substr(0, 4), "\\x00");
    // 0x7E and 0x7F are ASCII and kept; escaping starts at 0x80.
    EXPECT_NE(text.find("~\x7F\\x80\\x81"), std::string::npos);
    // The size check below traces to 127 + 129 × 4 + 2 = 645 bytes.
    EXPECT_EQ(text.substr(text.size() - 10), "\\xFE\\xFF\xC3\xA9");
    // 128 ASCII bytes less the NUL, 129 escapes of four characters, one é.
    EXPECT_EQ(text.size(), 127u + 129u * 4u + 2u);
}
