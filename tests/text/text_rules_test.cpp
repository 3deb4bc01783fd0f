// The protocol's text rules on bytes: only A to Z and a to z are letters,
// whatever the locale; blanks are spaces and tabs.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/ascii_text.h"
#include "text/header_lines.h"

namespace
{
// Bytes next to the letters' ranges, and letters of Latin-1 and UTF-8: a
// rule that takes a range one too wide, sets the 0x20 bit of anything, or
// follows a Latin-1 locale changes one of them.
const std::string kNotLetters = "@[`{\xc4\xe4\xc3\x84\xff 09-_:";

TEST(AsciiText, LowerCaseChangesOnlyAToZ)
{
    EXPECT_EQ(LowerCaseAscii("Content-TYPE: Text/HTML"), "content-type: text/html");
    EXPECT_EQ(LowerCaseAscii("AZaz"), "azaz");
    EXPECT_EQ(LowerCaseAscii(kNotLetters), kNotLetters);
    EXPECT_EQ(LowerCaseAscii(std::string_view("A\0B", 3)), std::string("a\0b", 3));
    for (const char c : kNotLetters)
        EXPECT_EQ(LowerCaseAscii(c), c)
            << "byte " << static_cast<int>(static_cast<unsigned char>(c));
}

TEST(AsciiText, ComparisonsIgnoreTheCaseOfAToZOnly)
{
    struct Case
    {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
        bool startsWith; // a starts with b
    };
    const Case cases[] = {
        {"same", "content-length", "content-length", true, true},
        {"mixed case", "Content-Length", "cONTENT-lENGTH", true, true},
        {"longer", "content-length: 5", "content-length", false, true},
        {"shorter", "content", "content-length", false, false},
        {"empty", "", "", true, true},
        {"empty prefix", "x", "", false, true},
        {"@ is not `", "@", "`", false, false},
        {"[ is not {", "[", "{", false, false},
        {"Latin-1 letters differ", "\xc4", "\xe4", false, false},
        {"UTF-8 letters differ", "\xc3\x84", "\xc3\xa4", false, false},
        {"a byte differs at the end", "chunkeD", "chunkes", false, false},
        {"NUL counts", std::string_view("a\0b", 3), std::string_view("A\0C", 3), false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal);
        EXPECT_EQ(StartsWithIgnoringCase(c.a, c.b), c.startsWith);
    }
}

// A header value is trimmed as TrimBlanks trims: only spaces and tabs, so
// that no two readers of a line (this server, a proxy before it) disagree on
// the value.
TEST(AsciiText, TrimsBlanksOnlyInTextAndHeaderValues)
{
    struct Case
    {
        const char* name;
        std::string_view text;
        std::string_view withoutBlanks;
    };
    const Case cases[] = {
        {"nothing to trim", "a b", "a b"},
        {"spaces and tabs", " \t a \t b\t ", "a \t b"},
        {"all blank", " \t ", ""},
        {"empty", "", ""},
        {"other white space", "\v\f\r\na\r\n", "\v\f\r\na\r\n"},
        {"white space inside blanks", " \va\f ", "\va\f"},
        {"vertical tab before a coding",
         "\x0b"
         "chunked",
         "\x0b"
         "chunked"},
        {"no-break space is no blank", "\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrimBlanks(c.text), c.withoutBlanks);
        EXPECT_EQ(HeaderLineValue("Connection:" + std::string(c.text), "connection"),
                  c.withoutBlanks);
    }
    for (const char c : std::string_view(" \t"))
        EXPECT_TRUE(IsBlank(c));
    for (const char c : std::string_view("\v\f\r\n\0x\xa0", 7))
        EXPECT_FALSE(IsBlank(c)) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
}

TEST(HeaderLines, AreFoundByNameInAnyCaseWithTheirValueTrimmed)
{
    struct Case
    {
        const char* name;
        std::string_view line;
        std::optional<std::string_view> value; // of "connection"
    };
    const Case cases[] = {
        {"plain", "Connection: close", "close"},
        {"upper case, no blank", "CONNECTION:close", "close"},
        {"blanks around the value", "connection: \t keep-alive, close \t", "keep-alive, close"},
        {"blanks after the name", "Connection \t: close", "close"},
        {"empty value", "Connection:", ""},
        {"a colon in the value", "Connection: a:b", "a:b"},
        {"blank before the name", " Connection: close", std::nullopt},
        {"longer name", "Connections: close", std::nullopt},
        {"name inside another", "X-Connection: close", std::nullopt},
        {"no colon", "Connection close", std::nullopt},
        {"empty line", "", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeaderLineValue(c.line, "connection"), c.value);
        EXPECT_EQ(IsHeaderLineOf(c.line, "connection"), c.value.has_value());
    }
}

TEST(HeaderLines, BlockWithoutANameKeepsEveryOtherLineAsItWas)
{
    const std::string block = "Host: h\r\nTransfer-Encoding: chunked\r\nX-Transfer-Encoding: a\r\n"
                              "transfer-encoding : gzip\r\nAccept:  */* \r\n";
    EXPECT_EQ(HeaderBlockWithout(block, "transfer-encoding"),
              "Host: h\r\nX-Transfer-Encoding: a\r\nAccept:  */* \r\n");
    EXPECT_EQ(HeaderBlockWithout(block, "x-not-sent"), block);
    EXPECT_EQ(HeaderBlockWithout("", "host"), "");
    // A last line without its line end goes like any other.
    EXPECT_EQ(HeaderBlockWithout("A: 1\r\nHost: h", "host"), "A: 1\r\n");
}
} // namespace
