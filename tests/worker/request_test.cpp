// A request head read into a Request value, and the refusals it may earn:
// bytes in, a Request (or the answer sent instead) out.
#include <gtest/gtest.h>

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace
{
// The whole refusal as sent, for comparison.
std::string Sent(const Response& response)
{
    return WriteHead(response) + std::string(response.body.bytes);
}
} // namespace

TEST(ParseRequestHead, FillsTheRequest)
{
    Request request;
    const auto refusal =
        ParseRequestHead("POST /a%20b/c.php/x?q=%41&r HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
                         "Cookie: c=1\r\n\r\n",
                         request);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/a%20b/c.php/x?q=%41&r");
    EXPECT_EQ(request.protocol, "HTTP/1.1");
    EXPECT_EQ(request.path, "/a b/c.php/x");
    EXPECT_EQ(request.query, "q=%41&r");
    EXPECT_EQ(request.headerBlock, "Host: h\r\nContent-Length: 3\r\nCookie: c=1\r\n");
    EXPECT_EQ(request.Header("cookie"), "c=1");
    EXPECT_EQ(request.Header("user-agent"), "");
    EXPECT_EQ(request.framing.kind, BodyFraming::Length);
    EXPECT_EQ(request.framing.length, 3u);
    EXPECT_TRUE(request.BodyAnnounced());
    EXPECT_FALSE(request.expectContinue);
}

TEST(ParseRequestHead, ExpectContinueOnlyWhereABodyComesAndTheClientKnowsTheAnswer)
{
    struct Case
    {
        const char* name;
        std::string head;
        bool expectContinue;
    };
    const Case cases[] = {
        {"length", "POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", true},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
         true},
        {"no body", "POST / HTTP/1.1\r\nContent-Length: 0\r\nExpect: 100-continue\r\n\r\n", false},
        {"HTTP/1.0", "POST / HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", false},
        {"no expectation", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        EXPECT_FALSE(ParseRequestHead(c.head, request));
        EXPECT_EQ(request.expectContinue, c.expectContinue);
    }
}

TEST(ParseRequestHead, RefusalsAndWhetherTheyClose)
{
    struct Case
    {
        const char* name;
        std::string head;
        int status;
        bool close;
        bool lineRead; // the request line was read, so the log shows it
    };
    const Case cases[] = {
        {"no blanks in the request line", "GET\r\n\r\n", 400, true, false},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", 400, true, false},
        {"header line without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400, true, true},
        {"lengths that disagree",
         "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, true, true},
        {"length with a transfer coding",
         "GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, true,
         true},
        {"unknown transfer coding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, true,
         true},
        {"unknown expectation", "GET / HTTP/1.1\r\nExpect: tea\r\n\r\n", 417, true, true},
        {"path that does not decode", "GET /%zz HTTP/1.1\r\n\r\n", 400, false, true},
        {"escaped NUL", "GET /a%00b HTTP/1.1\r\n\r\n", 400, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        const auto refusal = ParseRequestHead(c.head, request);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_EQ(refusal->close, c.close);
        EXPECT_EQ(!request.method.empty(), c.lineRead);
    }
    Request request;
    EXPECT_EQ(Sent(*ParseRequestHead("GET / HTTP/1.1\r\nExpect: tea\r\n\r\n", request)),
              "HTTP/1.1 417 Expectation Failed\r\nserver: quorvel-2.0\r\n"
              "content-type: text/plain\r\ncontent-length: 18\r\n\r\nExpectation Failed");
}
