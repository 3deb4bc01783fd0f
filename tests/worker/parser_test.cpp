// Parsing of the request head, on bytes.
#include <gtest/gtest.h>

#include "http/request_parser.h"

TEST(ScanRequestHead, FindsTheEmptyLineAndRefusesNulAndBareCr)
{
    struct Case
    {
        const char* name;
        std::string received;
        HeadScan::State state;
        // Bytes from the start through the end of the empty line that closes the head; the loop
        // compares it only for Complete rows, so Incomplete and Malformed rows leave it 0.
        std::size_t length;
    };
    // "GET / HTTP/1.1" is 14 bytes, so the head closed by "\r\n\r\n" is 18 bytes and by "\n\n" 16.
    // With LF then CRLF it is 14 + 1 + 2 = 17, and the "body" after it is not counted. A POST line
    // of 15 bytes plus "\r\n\r\n" gives 19, and a bare CR or NUL after those 19 bytes does not
    // matter. Rows with a NUL give std::string an explicit size because a plain literal would end
    // at the NUL.
    const Case cases[] = {
        {"nothing yet", "", HeadScan::Incomplete, 0},
        {"partial", "GET / HTTP/1.1\r\nHost: x\r\n", HeadScan::Incomplete, 0},
        {"bare line feeds", "GET / HTTP/1.1\n\n", HeadScan::Complete, 16},
        {"mixed line ends", "GET / HTTP/1.1\nA: b\r\n\n", HeadScan::Complete, 22},
        {"LF then CRLF", "GET / HTTP/1.1\n\r\nbody", HeadScan::Complete, 17},
        {"CR last so far", "GET / HTTP/1.1\r", HeadScan::Incomplete, 0},
        {"CR without LF", "GET / HTTP/1.1\rHost: x\r\n\r\n", HeadScan::Malformed, 0},
        {"CR without LF in a header", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", HeadScan::Malformed, 0},
        {"CR CR LF", "GET / HTTP/1.1\r\r\n\r\n", HeadScan::Malformed, 0},
        {"bare CR in the body", "POST / HTTP/1.1\r\n\r\na\rb", HeadScan::Complete, 19},
        {"complete", "GET / HTTP/1.1\r\n\r\n", HeadScan::Complete, 18},
        {"body follows", "POST / HTTP/1.1\r\n\r\nab\r\n\r\n", HeadScan::Complete, 19},
        {"NUL in the head", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), HeadScan::Malformed, 0},
        {"NUL before the end arrived", std::string("GET /\0", 6), HeadScan::Malformed, 0},
        {"NUL in the body", std::string("POST / HTTP/1.1\r\n\r\n\0", 20), HeadScan::Complete, 19},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HeadScan scan = ScanRequestHead(c.received);
        EXPECT_EQ(scan.state, c.state);
        // A Malformed or Incomplete verdict carries no meaningful length, so only Complete rows
        // check it.
        if (c.state == HeadScan::Complete)
            EXPECT_EQ(scan.length, c.length);
    }
}

TEST(SplitRequestHead, SplitsTheRequestLine)
{
    struct Case
    {
        const char* name;
        std::string head;
        bool ok;
        // The fields in aggregate order are method, target, protocol and headerBlock. headerBlock
        // holds the lines between the request line and the empty line, each ended with CRLF even
        // when received with a bare LF, and without the closing empty line.
        RequestLine expected;
    };
    // The request line splits at the first blank and at the next blank, so "GET /a b HTTP/1.1"
    // yields target "/a" and protocol "b HTTP/1.1", and "GET / " yields an empty protocol; the
    // protocol is judged later by VersionOf. A target that does not start with "/" ("*", absolute
    // form), an empty target from two blanks, or fewer than two blanks is refused. The method's
    // letter case is kept.
    const Case cases[] = {
        {"usual",
         "GET /a?b HTTP/1.1\r\nHost: x\r\nA: b\r\n\r\n",
         true,
         {"GET", "/a?b", "HTTP/1.1", "Host: x\r\nA: b\r\n"}},
        {"no header lines", "GET / HTTP/1.0\r\n\r\n", true, {"GET", "/", "HTTP/1.0", ""}},
        {"bare line feeds",
         "GET /a HTTP/1.1\nHost: x\nA: b\n\n",
         true,
         {"GET", "/a", "HTTP/1.1", "Host: x\r\nA: b\r\n"}},
        {"mixed line ends",
         "GET /a HTTP/1.1\r\nHost: x\n\r\n",
         true,
         {"GET", "/a", "HTTP/1.1", "Host: x\r\n"}},
        {"method case kept", "gEt / X\r\n\r\n", true, {"gEt", "/", "X", ""}},
        {"blank inside the target",
         "GET /a b HTTP/1.1\r\n\r\n",
         true,
         {"GET", "/a", "b HTTP/1.1", ""}},
        {"empty protocol", "GET / \r\n\r\n", true, {"GET", "/", "", ""}},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", false, {}},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", false, {}},
        {"two blanks after the method", "GET  / HTTP/1.1\r\n\r\n", false, {}},
        {"no second blank", "GET /\r\n\r\n", false, {}},
        {"no blank", "GET\r\n\r\n", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RequestLine line;
        // ASSERT ends the test on a wrong verdict; for a refused line nothing in line is checked.
        ASSERT_EQ(SplitRequestHead(c.head, line), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(line.method, c.expected.method);
        EXPECT_EQ(line.target, c.expected.target);
        EXPECT_EQ(line.protocol, c.expected.protocol);
        EXPECT_EQ(line.headerBlock, c.expected.headerBlock);
    }
}

TEST(HeaderLines, FindTakesTheLastLineOfANameInAnyCaseTrimmed)
{
    // The block repeats Content-Length with equal values and repeats Accept and Transfer-Encoding,
    // which HeaderLinesValid accepts. It also holds an empty line in the middle, after which the
    // lines are still found.
    const std::string block =
        "Content-Length: 12\r\nContent-Type:text/html \r\n"
        "Host: example:8080\r\nEmpty:\r\n\r\n"
        "ACCEPT: first\r\naccept: second\r\n"
        "content-length: 12\r\nX-!#$%&'*+-.^_`|~9: token\r\n"
        "Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\nTransfer-Encoding: \r\n";
    const HeaderLines headers(block);
    ASSERT_TRUE(HeaderLinesValid(headers));
    // Names match in any letter case and values lose surrounding blanks ("text/html " gives
    // "text/html", even with no blank after the colon). The last line of a name wins: accept gives
    // "second", and transfer-encoding gives "" from its last, empty line. An empty value is found
    // as "" rather than being absent.
    const std::pair<const char*, std::string_view> found[] = {
        {"content-length", "12"},  {"content-type", "text/html"},
        {"host", "example:8080"},  {"empty", ""},
        {"accept", "second"},      {"x-!#$%&'*+-.^_`|~9", "token"},
        {"transfer-encoding", ""},
    };
    for (const auto& [name, value] : found)
    {
        SCOPED_TRACE(name);
        // Find's result tests as a bool and is dereferenced for the value, so presence is asserted
        // before it is read.
        ASSERT_TRUE(headers.Find(name));
        EXPECT_EQ(*headers.Find(name), value);
    }
    EXPECT_FALSE(headers.Find("cookie"));
    // "content" is a prefix of two names in the block but finds nothing, so names match whole.
    EXPECT_FALSE(headers.Find("content"));
}

TEST(HeaderLinesValid, RefusesWhatCouldFrameAMessageTwoWays)
{
    // Each block is refused: a line without a colon, a blank or tab before the colon, a line
    // starting with a space or tab, an empty name, a name byte outside the token set, two
    // Content-Length lines whose values differ, or two Host lines even when one is empty.
    const std::pair<const char*, std::string> cases[] = {
        {"no colon", "A: 1\r\nbroken\r\nB: 2\r\n"},
        {"blank before the colon", "A: 1\r\nContent-Length : 5\r\n"},
        {"tab before the colon", "A: 1\r\nX\t: 5\r\n"},
        {"folded line", "A: 1\r\n folded\r\n"},
        {"folded line with tab", "A: 1\r\n\tB: 2\r\n"},
        {"empty name", "A: 1\r\n: v\r\n"},
        {"control character in the name", "A: 1\r\nX\x01Y: v\r\n"},
        {"separator in the name", "A: 1\r\nX(Y): v\r\n"},
        {"non-ASCII name", "A: 1\r\nN\xC3\xA4me: v\r\n"},
        {"lengths that differ", "A: 1\r\nContent-Length: 5\r\ncontent-length: 6\r\n"},
        {"two hosts", "Host: a\r\nA: 1\r\nhost: a\r\n"},
        {"two hosts, one empty", "Host: a\r\nHOST:\r\n"},
    };
    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HeaderLinesValid(HeaderLines(block)));
    }

    // Having no lines is valid. Content-Length twice with the same number is valid despite a
    // different letter case and a trailing blank. Names that only contain "host" are other names.
    EXPECT_TRUE(HeaderLinesValid(HeaderLines("")));
    EXPECT_TRUE(HeaderLinesValid(HeaderLines("Content-Length: 5\r\ncontent-length:5 \r\n")));
    EXPECT_TRUE(HeaderLinesValid(HeaderLines("Host: a\r\nX-Host: b\r\nHosts: c\r\n")));
}

TEST(IsToken, MethodsAndNames)
{
    // Accepted: letters, digits and the punctuation in the fourth row. Refused: an empty string,
    // control bytes, space, tab, separators such as ( " / :, the byte 0x7f and bytes above it.
    const std::pair<std::string, bool> cases[] = {
        {"GET", true},     {"PROPFIND", true},    {"M-SEARCH", true}, {"x!#$%&'*+-.^_`|~9", true},
        {"", false},       {"G\x01T", false},     {"GE T", false},    {"G\tT", false},
        {"G(T", false},    {"G\"T", false},       {"G/T", false},     {"G:T", false},
        {"G\x7fT", false}, {"G\xc3\xa4T", false},
    };
    for (const auto& [text, token] : cases)
    {
        // PrintToString escapes control and high bytes, so the failing input stays readable.
        SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(text));
        EXPECT_EQ(IsToken(text), token);
    }
}

TEST(VersionOf, HttpOneAndTheRest)
{
    // VersionOf accepts exactly "HTTP/", one digit, ".", one digit, in capitals; anything else is
    // Malformed, including "HTTP/1.10", "HTTP/2" and a trailing blank. Major 1 is Http1 with any
    // minor digit, and other majors, 0 and 2 among them, are Unsupported.
    const std::pair<const char*, ProtocolVersion> cases[] = {
        {"HTTP/1.1", ProtocolVersion::Http1},       {"HTTP/1.0", ProtocolVersion::Http1},
        {"HTTP/1.2", ProtocolVersion::Http1},       {"HTTP/1.9", ProtocolVersion::Http1},
        {"HTTP/2.0", ProtocolVersion::Unsupported}, {"HTTP/9.9", ProtocolVersion::Unsupported},
        {"HTTP/0.9", ProtocolVersion::Unsupported}, {"FOO", ProtocolVersion::Malformed},
        {"", ProtocolVersion::Malformed},           {"http/1.1", ProtocolVersion::Malformed},
        {"HTTP/1", ProtocolVersion::Malformed},     {"HTTP/1.", ProtocolVersion::Malformed},
        {"HTTP/1.10", ProtocolVersion::Malformed},  {"HTTP/11", ProtocolVersion::Malformed},
        {"HTTP/1.1 ", ProtocolVersion::Malformed},  {"HTTP/a.b", ProtocolVersion::Malformed},
        {"HTTPS/1.1", ProtocolVersion::Malformed},  {"HTTP/2", ProtocolVersion::Malformed},
    };
    for (const auto& [protocol, version] : cases)
    {
        SCOPED_TRACE(protocol);
        EXPECT_EQ(VersionOf(protocol), version);
    }
}

TEST(ParseContentLength, DecimalOnly)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    // Only ASCII digits are accepted, at least one. "007" gives 7, 4294967296 (2^32) fits, and a
    // number past UINT64_MAX gives UINT64_MAX instead of failing. Signs, blanks on either side,
    // hex and inner blanks are refused.
    const Case cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"007", true, 7},
        {"4294967296", true, 4294967296ull},
        {"99999999999999999999999", true, UINT64_MAX},
        {"", false, 0},
        {"+", false, 0},
        {"+7", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"-1", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\"");
        // value starts at 0 and is compared only when ok, so what a refused parse leaves in it is
        // not checked.
        std::uint64_t value = 0;
        ASSERT_EQ(ParseContentLength(c.text, value), c.ok);
        if (c.ok)
            EXPECT_EQ(value, c.value);
    }
}

TEST(LeadingEmptyLines, CountsOnlyWholeEmptyLines)
{
    // The count is in bytes, not lines: "\r\nGET" gives 2 and "\n\r\n\nGET" gives 1 + 2 + 1 = 4. A
    // CR counts only with the LF after it, so "\r" gives 0, "\r\n\r" gives 2 and "\rGET" gives 0.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},   {"GET", 0},    {"\r\nGET", 2}, {"\n\r\n\nGET", 4},
        {"\r", 0}, {"\r\n\r", 2}, {"\rGET", 0},
    };
    for (const auto& [bytes, count] : cases)
    {
        // The bytes are mostly control characters, so only their length is printed.
        SCOPED_TRACE(testing::Message() << "bytes of length " << bytes.size());
        EXPECT_EQ(LeadingEmptyLines(bytes), count);
    }
}

TEST(FramingOf, LengthChunkedOrRefused)
{
    struct Case
    {
        const char* name;
        std::string headers;
        BodyFraming::Kind kind;
        std::uint64_t length;
    };
    // Content-Length alone gives Length with its value, and a value ParseContentLength refuses, a
    // list or an empty value gives Invalid. Transfer-Encoding gives Chunked only when the codings
    // from all its lines, with empty ones skipped, are exactly one "chunked" in any case. gzip,
    // identity, chunked twice or only empty codings give Unsupported, and both headers together
    // give Invalid. length is 0 in each non-Length row and is checked for all rows. The "\x0b"
    // rows split the literal because a hex escape would otherwise take the following c or 5 as
    // another digit.
    const Case cases[] = {
        {"none", "Host: x\r\n", BodyFraming::None, 0},
        {"length", "Content-Length: 42\r\n", BodyFraming::Length, 42},
        {"zero length", "content-length: 0\r\n", BodyFraming::Length, 0},
        {"signed length", "Content-Length: +5\r\n", BodyFraming::Invalid, 0},
        {"list of lengths", "Content-Length: 5, 5\r\n", BodyFraming::Invalid, 0},
        {"empty length", "Content-Length:\r\n", BodyFraming::Invalid, 0},
        {"chunked", "Transfer-Encoding: chunked\r\n", BodyFraming::Chunked, 0},
        {"chunked in capitals", "transfer-encoding: CHUNKED\r\n", BodyFraming::Chunked, 0},
        {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
         BodyFraming::Invalid, 0},
        {"gzip", "Transfer-Encoding: gzip\r\n", BodyFraming::Unsupported, 0},
        {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", BodyFraming::Unsupported, 0},
        {"gzip then chunked on two lines",
         "Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\n", BodyFraming::Unsupported, 0},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         BodyFraming::Unsupported, 0},
        {"empty coding lines add nothing",
         "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n"
         "Transfer-Encoding: \r\n",
         BodyFraming::Chunked, 0},
        {"only an empty coding", "Transfer-Encoding: \r\n", BodyFraming::Unsupported, 0},
        {"identity", "Transfer-Encoding: identity\r\n", BodyFraming::Unsupported, 0},
        // Only spaces and tabs surround a value: other white space makes it
        // another coding, which a reader that trims it would take for chunked.
        {"chunked after a vertical tab",
         "Transfer-Encoding:\x0b"
         "chunked\r\n",
         BodyFraming::Unsupported, 0},
        {"chunked before a form feed", "Transfer-Encoding: chunked\x0c\r\n",
         BodyFraming::Unsupported, 0},
        {"chunked between tabs", "Transfer-Encoding:\tchunked\t\r\n", BodyFraming::Chunked, 0},
        {"length after a vertical tab",
         "Content-Length:\x0b"
         "5\r\n",
         BodyFraming::Invalid, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const BodyFraming framing = FramingOf(HeaderLines(c.headers));
        EXPECT_EQ(framing.kind, c.kind);
        EXPECT_EQ(framing.length, c.length);
    }
}

TEST(ExpectationOf, OnlyContinueIsKnown)
{
    // With no Expect line the result is None. "100-continue" in any letter case gives Continue,
    // and any other value, the empty one included, gives Unsupported.
    const std::pair<std::string, Expectation> cases[] = {
        {"", Expectation::None},
        {"Expect: 100-continue\r\n", Expectation::Continue},
        {"expect: 100-Continue\r\n", Expectation::Continue},
        {"Expect: 200-ok\r\n", Expectation::Unsupported},
        {"Expect:\r\n", Expectation::Unsupported},
    };
    for (const auto& [headers, expected] : cases)
    {
        SCOPED_TRACE(testing::Message() << "headers: " << headers);
        EXPECT_EQ(ExpectationOf(HeaderLines(headers)), expected);
    }
}

TEST(RequestKeepsConnection, ByProtocolAndConnectionHeader)
{
    struct Case
    {
        const char* protocol;
        const char* connection; // nullptr: no header
        bool keeps;
    };
    // HTTP/1.1 keeps the connection unless a comma-separated token is "close" in any case;
    // "closed" is another token. HTTP/1.0 keeps it only with a keep-alive token, blanks around
    // tokens ignored, and close wins when both appear. An empty protocol or HTTP/0.9 does not keep
    // it.
    const Case cases[] = {
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "Close", false},
        {"HTTP/1.1", "keep-alive, close", false},
        {"HTTP/1.1", "upgrade", true},
        {"HTTP/1.1", "closed", true},
        {"HTTP/1.0", nullptr, false},
        {"HTTP/1.0", "keep-alive", true},
        {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.0", "foo , keep-alive", true},
        {"HTTP/1.0", "keep-alive, close", false},
        {"", nullptr, false},
        {"HTTP/0.9", nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.protocol << " connection: " << (c.connection ? c.connection : "(none)"));
        // With no connection value the block is empty, so the header is absent rather than empty.
        const std::string headers =
            c.connection ? std::string("Connection: ") + c.connection + "\r\n" : "";
        EXPECT_EQ(RequestKeepsConnection(c.protocol, HeaderLines(headers)), c.keeps);
    }
}
