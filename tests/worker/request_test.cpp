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
    // Joins the head that WriteHead produces with the body bytes, so a test compares everything a
    // client would receive, from the status line through the body.
    return WriteHead(response) + std::string(response.body.bytes);
}
} // namespace

TEST(ParseRequestHead, FillsTheRequest)
{
    Request request;
    // The result is a refusal that tests false when the head is accepted and, when present,
    // carries the status and whether to close; request is filled as far as parsing got.
    const auto refusal =
        ParseRequestHead("POST /a%20b/c.php/x?q=%41&r HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
                         "Cookie: c=1\r\n\r\n",
                         request);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/a%20b/c.php/x?q=%41&r");
    EXPECT_EQ(request.protocol, "HTTP/1.1");
    // The path is cut at the first ? and then decoded once, so %20 becomes a blank, while target
    // and query keep their escapes (%41 stays as it is).
    EXPECT_EQ(request.path, "/a b/c.php/x");
    EXPECT_EQ(request.query, "q=%41&r");
    // headerBlock holds only the header lines, each with its CRLF; the request line and the final
    // empty line are left out.
    EXPECT_EQ(request.headerBlock, "Host: h\r\nContent-Length: 3\r\nCookie: c=1\r\n");
    // Header looks the name up in any letter case ("cookie" finds "Cookie") and gives an empty
    // string for a header that is absent.
    EXPECT_EQ(request.Header("cookie"), "c=1");
    EXPECT_EQ(request.Header("user-agent"), "");
    // Content-Length: 3 gives Length framing with length 3, and a non-zero length counts as an
    // announced body.
    EXPECT_EQ(request.framing.kind, BodyFraming::Length);
    EXPECT_EQ(request.framing.length, 3u);
    EXPECT_TRUE(request.BodyAnnounced());
    EXPECT_FALSE(request.expectContinue);
}

// Expect: 100-continue sets the flag only when a body follows (a non-zero length or chunked) and
// the request is HTTP/1.1; Content-Length 0 and HTTP/1.0 leave it false. None of these heads is
// refused.
TEST(ParseRequestHead, ExpectContinueOnlyWhereABodyComesAndTheClientKnowsTheAnswer)
{
    struct Case
    {
        const char* name;
        std::string head;
        bool expectContinue;
    };
    const Case cases[] = {
        {"length",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", true},
        {"chunked",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
         true},
        {"no body",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nExpect: 100-continue\r\n\r\n", false},
        {"HTTP/1.0", "POST / HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", false},
        {"no expectation", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        EXPECT_FALSE(ParseRequestHead(c.head, request));
        EXPECT_EQ(request.expectContinue, c.expectContinue);
    }
}

// Each malformed head earns a status and a close flag. lineRead checks whether the method was
// stored, which the log needs before it can show the request line.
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
    const std::string host = "Host: h\r\n";
    // Only the undecodable path and the escaped NUL keep the connection open; every other row
    // closes. Unknown transfer codings give 501, and a vertical tab before "chunked" counts as
    // one. An unknown expectation gives 417, and versions outside 1.x give 505. Two Host lines are
    // refused even when both name the same host.
    const Case cases[] = {
        {"no blanks in the request line", "GET\r\n\r\n", 400, true, false},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", 400, true, false},
        {"header line without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400, true, true},
        {"lengths that disagree",
         "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, true, true},
        {"length with a transfer coding",
         "GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, true,
         true},
        {"unknown transfer coding", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
         501, true, true},
        {"chunked after a vertical tab",
         "POST / HTTP/1.1\r\n" + host +
             "Transfer-Encoding:\x0b"
             "chunked\r\n\r\n",
         501, true, true},
        {"unknown expectation", "GET / HTTP/1.1\r\n" + host + "Expect: tea\r\n\r\n", 417, true,
         true},
        {"path that does not decode", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", 400, false, true},
        {"escaped NUL", "GET /a%00b HTTP/1.1\r\n" + host + "\r\n", 400, false, true},
        {"HTTP/1.1 without a host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", 400, true, true},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, true, true},
        {"two hosts from HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, true,
         true},
        {"empty host", "GET / HTTP/1.1\r\nHost: \r\n\r\n", 400, true, true},
        {"host with a blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400, true, true},
        {"host with a path", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, true, true},
        {"host from HTTP/1.0 with user", "GET / HTTP/1.0\r\nHost: u@a\r\n\r\n", 400, true, true},
        {"method with a control byte", "G\x01T / HTTP/1.1\r\n" + host + "\r\n", 400, true, true},
        {"method with a separator", "G(T / HTTP/1.1\r\n" + host + "\r\n", 400, true, true},
        {"no protocol at all", "GET / FOO\r\n" + host + "\r\n", 400, true, true},
        {"protocol in lower case", "GET / http/1.1\r\n" + host + "\r\n", 400, true, true},
        {"protocol with two digits", "GET / HTTP/1.10\r\n" + host + "\r\n", 400, true, true},
        {"HTTP/9.9", "GET / HTTP/9.9\r\n" + host + "\r\n", 505, true, true},
        {"HTTP/2.0 in plain text", "GET / HTTP/2.0\r\n" + host + "\r\n", 505, true, true},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 505, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        const auto refusal = ParseRequestHead(c.head, request);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_EQ(refusal->close, c.close);
        // "target not a path" leaves the method empty even though "GET" was read, so the method is
        // stored only once the whole request line is accepted.
        EXPECT_EQ(!request.method.empty(), c.lineRead);
    }
    Request request;
    // The 417 answer in full: a plain-text body that repeats the reason phrase, 18 bytes for
    // "Expectation Failed". There is no connection line, because Sent does not call
    // SettleConnection.
    EXPECT_EQ(Sent(*ParseRequestHead("GET / HTTP/1.1\r\nHost: h\r\nExpect: tea\r\n\r\n", request)),
              "HTTP/1.1 417 Expectation Failed\r\nserver: quorvel-2.0\r\n"
              "content-type: text/plain\r\ncontent-length: 18\r\n\r\nExpectation Failed");
    Request later;
    // A 505 still answers with an HTTP/1.1 status line whatever version was asked; "HTTP Version
    // Not Supported" is 26 bytes.
    EXPECT_EQ(Sent(*ParseRequestHead("GET / HTTP/2.0\r\nHost: h\r\n\r\n", later)),
              "HTTP/1.1 505 HTTP Version Not Supported\r\nserver: quorvel-2.0\r\n"
              "content-type: text/plain\r\ncontent-length: 26\r\n\r\n"
              "HTTP Version Not Supported");
}

// What the stricter rules still take: the host may be left out by HTTP/1.0
// alone, and is a name or address with an optional port.
TEST(ParseRequestHead, HostsAndVersionsTaken)
{
    // HTTP/1.0 may leave out Host, and a later 1.x minor version is read as 1.1. The header name
    // matches in any case, and blanks and tabs around the value are trimmed. A bracketed IPv6
    // address with a port is taken.
    const std::pair<const char*, std::string> cases[] = {
        {"HTTP/1.0 without a host", "GET / HTTP/1.0\r\n\r\n"},
        {"HTTP/1.0 with a host", "GET / HTTP/1.0\r\nHost: a\r\n\r\n"},
        {"a later HTTP/1.x, read as 1.1", "GET / HTTP/1.2\r\nHost: a\r\n\r\n"},
        {"name and port", "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"},
        {"host in any case", "GET / HTTP/1.1\r\nhOST: LocalHost\r\n\r\n"},
        {"IPv4 address", "GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n"},
        {"IPv6 address", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n"},
        {"blanks around the host", "GET / HTTP/1.1\r\nHost: \t a \r\n\r\n"},
        {"any method that is a token", "M-SEARCH / HTTP/1.1\r\nHost: a\r\n\r\n"},
    };
    for (const auto& [name, head] : cases)
    {
        SCOPED_TRACE(name);
        Request request;
        const auto refusal = ParseRequestHead(head, request);
        // gtest evaluates the streamed message only when the expectation fails, so Sent
        // dereferences refusal only when one is present.
        EXPECT_FALSE(refusal) << Sent(*refusal);
    }
}
