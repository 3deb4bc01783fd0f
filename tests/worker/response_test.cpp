// Responses as values: the head one function writes, and the one rule that
// decides whether the connection stays open after an answer.
#include <gtest/gtest.h>

#include <string>

#include "http/request.h"
#include "http/response.h"

TEST(WriteHead, StatusLineHeaderLinesAndTheEmptyLine)
{
    // StatusResponse makes a plain-text answer whose body is the given text. CR and LF in that
    // text are percent-escaped in both the status line and the body, so the 16-byte text grows to
    // 20 bytes ("\r\n" becomes "%0D%0A").
    const Response status = StatusResponse(404, "Not found: /a\r\nb");
    EXPECT_EQ(WriteHead(status), "HTTP/1.1 404 Not found: /a%0D%0Ab\r\nserver: quorvel-2.0\r\n"
                                 "content-type: text/plain\r\ncontent-length: 20\r\n\r\n");
    EXPECT_EQ(status.body.bytes, "Not found: /a%0D%0Ab");
    // A status response does not close by itself; SettleConnection decides that later.
    EXPECT_FALSE(status.close);

    // With only a status line set, WriteHead writes that line and the empty line and no header
    // lines.
    Response bare;
    bare.statusLine = "HTTP/1.1 304 Not Modified";
    EXPECT_EQ(WriteHead(bare), "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST(SettleConnection, TheRuleForKeepingTheConnection)
{
    struct Case
    {
        const char* name;
        std::string head;    // of the request
        bool responseCloses; // a refusal
        std::string ownLine; // a script's own header line, "" for none
        // True when the connection is ending anyway; this overrides a keep-alive the request asked
        // for.
        bool connectionEnding;
        // Expected value of response.close once SettleConnection has run.
        bool close;
        std::string addedLine; // "" when the head says nothing
    };
    const Case cases[] = {
        {"HTTP/1.1", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, "", false, false, ""},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false, "",
         false, true, "connection: close"},
        {"close in a list", "GET / HTTP/1.1\r\nHost: h\r\nConnection: TE, Close\r\n\r\n", false, "",
         false, true, "connection: close"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false, "", false, true, "connection: close"},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, "",
         false, false, "connection: keep-alive"},
        {"HTTP/1.0 keep-alive, connection ending",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "", true, true,
         "connection: close"},
        {"connection ending", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, "", true, true,
         "connection: close"},
        {"refusal", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, "", false, true,
         "connection: close"},
        {"script says close", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, "Connection: close",
         false, true, ""},
        {"script says close in a list", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
         "connection: x, CLOSE", false, true, ""},
        {"script says keep-alive", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false,
         "Connection: keep-alive", false, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request));
        Response response = StatusResponse(200, "OK");
        response.close = c.responseCloses;
        if (!c.ownLine.empty())
            response.headerLines.push_back(c.ownLine);
        // Counted before settling, so the test can tell whether exactly one line was appended.
        const std::size_t linesBefore = response.headerLines.size();
        SettleConnection(response, request, c.connectionEnding);
        EXPECT_EQ(response.close, c.close);
        // No expected line means SettleConnection must leave the header lines as they were: the
        // HTTP/1.1 default needs none, and a script's own Connection line needs none added.
        if (c.addedLine.empty())
        {
            EXPECT_EQ(response.headerLines.size(), linesBefore);
            continue;
        }
        ASSERT_EQ(response.headerLines.size(), linesBefore + 1);
        EXPECT_EQ(response.headerLines.back(), c.addedLine);
    }
}

TEST(SettleConnection, RequestWithoutARequestLineCloses)
{
    // A head too long or malformed leaves the request empty.
    Response response = StatusResponse(400, "Bad Request");
    // A default-constructed Request has no request line, so nothing can be kept: close is set and
    // "connection: close" is appended.
    SettleConnection(response, Request(), false);
    EXPECT_TRUE(response.close);
    EXPECT_EQ(response.headerLines.back(), "connection: close");
}

namespace
{
// A source that is never asked for a piece: framing is decided on the head.
class NoPieces : public BodySource
{
public:
    // Ends at once; the string argument is never written.
    Piece Next(std::string&) override { return Piece::End; }
};
} // namespace

// With a streamed body of unknown length, HTTP/1.1 gets chunked framing and may stay open.
// HTTP/1.0 has no chunks, so the body runs until the close even when keep-alive was asked. An
// announced length needs neither. HEAD over HTTP/1.1 still announces chunks, while HEAD, 204 and
// 304 over HTTP/1.0 keep-alive stay open because no body is framed.
TEST(SettleConnection, FramesAStreamedBody)
{
    struct Case
    {
        const char* name;
        std::string head; // of the request
        int status;
        bool announced; // the producer announced a length
        bool chunked;
        bool close;
        std::vector<std::string> addedLines;
    };
    const Case cases[] = {
        {"HTTP/1.1: chunks",
         "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
         200,
         false,
         true,
         false,
         {"transfer-encoding: chunked"}},
        {"HTTP/1.1 closing: chunks, then the close",
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         200,
         false,
         true,
         true,
         {"transfer-encoding: chunked", "connection: close"}},
        {"HTTP/1.0: until the close",
         "GET / HTTP/1.0\r\n\r\n",
         200,
         false,
         false,
         true,
         {"connection: close"}},
        {"HTTP/1.0 keep-alive: until the close anyway",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         200,
         false,
         false,
         true,
         {"connection: close"}},
        {"announced length: as it is",
         "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
         200,
         true,
         false,
         false,
         {}},
        {"announced length over HTTP/1.0 keep-alive",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         200,
         true,
         false,
         false,
         {"connection: keep-alive"}},
        {"HEAD over HTTP/1.1: the chunks announced",
         "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
         200,
         false,
         true,
         false,
         {"transfer-encoding: chunked"}},
        {"HEAD over HTTP/1.0 keep-alive: kept",
         "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         200,
         false,
         false,
         false,
         {"connection: keep-alive"}},
        {"204: no body to frame",
         "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
         204,
         false,
         false,
         false,
         {}},
        {"304 over HTTP/1.0 keep-alive",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         304,
         false,
         false,
         false,
         {"connection: keep-alive"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request));
        Response response;
        response.status = c.status;
        // Setting a source makes the body streamed; its size is unknown unless announcedLength is
        // given.
        response.body.source = std::make_shared<NoPieces>();
        if (c.announced)
            response.body.announcedLength = 10;
        // headOnly is set for HEAD and for statuses that StatusForbidsBody reports, 204 and 304 in
        // this table.
        response.headOnly = request.method == "HEAD" || StatusForbidsBody(c.status);
        SettleConnection(response, request, false);
        EXPECT_EQ(response.chunked, c.chunked);
        EXPECT_EQ(response.close, c.close);
        // The response started with no header lines, so the expected list is exactly what was
        // appended, in order: transfer-encoding comes before connection.
        EXPECT_EQ(response.headerLines, c.addedLines);
    }
}
