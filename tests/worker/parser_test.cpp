// Parsing of the request head, on bytes.
#include <gtest/gtest.h>

#include "request_parser.h"

TEST(ScanRequestHead, FindsTheBlankLineAndRefusesNul)
{
    struct Case
    {
        const char* name;
        std::string received;
        HeadScan::State state;
        std::size_t length;
    };
    const Case cases[] = {
        {"nothing yet", "", HeadScan::Incomplete, 0},
        {"partial", "GET / HTTP/1.1\r\nHost: x\r\n", HeadScan::Incomplete, 0},
        {"bare line feeds", "GET / HTTP/1.1\n\n", HeadScan::Incomplete, 0},
        {"complete", "GET / HTTP/1.1\r\n\r\n", HeadScan::Complete, 18},
        {"body follows", "POST / HTTP/1.1\r\n\r\nab\r\n\r\n", HeadScan::Complete, 19},
        {"NUL in the head", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), HeadScan::Malformed, 0},
        {"NUL before the end arrived", std::string("GET /\0", 6), HeadScan::Malformed, 0},
        {"NUL in the body", std::string("POST / HTTP/1.1\r\n\r\n\0", 20), HeadScan::Complete, 19},
    };
    for (const Case& c : cases)
    {
        const HeadScan scan = ScanRequestHead(c.received);
        EXPECT_EQ(scan.state, c.state) << "case: " << c.name;
        if (c.state == HeadScan::Complete)
            EXPECT_EQ(scan.length, c.length) << "case: " << c.name;
    }
}

TEST(SplitRequestHead, SplitsTheRequestLine)
{
    struct Case
    {
        const char* name;
        std::string head;
        bool ok;
        RequestLine expected;
    };
    const Case cases[] = {
        {"usual", "GET /a?b HTTP/1.1\r\nHost: x\r\nA: b\r\n\r\n", true,
         {"GET", "/a?b", "HTTP/1.1", "Host: x\r\nA: b\r\n"}},
        {"no header lines", "GET / HTTP/1.0\r\n\r\n", true, {"GET", "/", "HTTP/1.0", ""}},
        {"method case kept", "gEt / X\r\n\r\n", true, {"gEt", "/", "X", ""}},
        {"blank inside the target", "GET /a b HTTP/1.1\r\n\r\n", true, {"GET", "/a", "b HTTP/1.1", ""}},
        {"empty protocol", "GET / \r\n\r\n", true, {"GET", "/", "", ""}},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", false, {}},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", false, {}},
        {"two blanks after the method", "GET  / HTTP/1.1\r\n\r\n", false, {}},
        {"no second blank", "GET /\r\n\r\n", false, {}},
        {"no blank", "GET\r\n\r\n", false, {}},
    };
    for (const Case& c : cases)
    {
        RequestLine line;
        ASSERT_EQ(SplitRequestHead(c.head, line), c.ok) << "case: " << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(line.method, c.expected.method) << "case: " << c.name;
        EXPECT_EQ(line.target, c.expected.target) << "case: " << c.name;
        EXPECT_EQ(line.protocol, c.expected.protocol) << "case: " << c.name;
        EXPECT_EQ(line.headerBlock, c.expected.headerBlock) << "case: " << c.name;
    }
}

TEST(ParseHeaderLines, LowerCaseNamesAndTrimmedValues)
{
    HeaderMap headers;
    ASSERT_TRUE(ParseHeaderLines("Content-Length: 12\r\nContent-Type:text/html \r\n"
                                 "X-Blank-Before-Colon : v\r\n  Indented: kept\r\n"
                                 "Host: example:8080\r\nEmpty:\r\n\r\n"
                                 "ACCEPT: first\r\naccept: second\r\n",
                                 headers));
    const HeaderMap expected = {
        {"content-length", "12"},  {"content-type", "text/html"},
        {"x-blank-before-colon", "v"}, {"  indented", "kept"},
        {"host", "example:8080"},  {"empty", ""},
        {"accept", "second"},
    };
    EXPECT_EQ(headers, expected);
}

TEST(ParseHeaderLines, StopsAtALineWithoutColon)
{
    HeaderMap headers;
    EXPECT_FALSE(ParseHeaderLines("A: 1\r\nbroken\r\nB: 2\r\n", headers));
    EXPECT_EQ(headers, (HeaderMap{{"a", "1"}}));

    HeaderMap none;
    EXPECT_TRUE(ParseHeaderLines("", none));
    EXPECT_TRUE(none.empty());
}

TEST(ParseContentLength, DecimalOnly)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"+7", true, 7},
        {" 5", true, 5},
        {"4294967296", true, 4294967296ull},
        {"99999999999999999999999", true, UINT64_MAX},
        {"", false, 0},
        {"+", false, 0},
        {"-1", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
    };
    for (const Case& c : cases)
    {
        std::uint64_t value = 0;
        ASSERT_EQ(ParseContentLength(c.text, value), c.ok) << "text: \"" << c.text << "\"";
        if (c.ok)
            EXPECT_EQ(value, c.value) << "text: \"" << c.text << "\"";
    }
}
