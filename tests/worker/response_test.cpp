// Responses as values: the head one function writes, and the one rule that
// decides whether the connection stays open after an answer.
#include <gtest/gtest.h>

#include <string>

#include "http/request.h"
#include "http/response.h"

TEST(WriteHead, StatusLineHeaderLinesAndTheEmptyLine)
{
    const Response status = StatusResponse(404, "Not found: /a\r\nb");
    EXPECT_EQ(WriteHead(status),
              "HTTP/1.1 404 Not found: /a%0D%0Ab\r\nserver: quorvel-2.0\r\n"
              "content-type: text/plain\r\ncontent-length: 20\r\n\r\n");
    EXPECT_EQ(status.body.bytes, "Not found: /a%0D%0Ab");
    EXPECT_FALSE(status.close);

    Response bare;
    bare.statusLine = "HTTP/1.1 304 Not Modified";
    EXPECT_EQ(WriteHead(bare), "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST(SettleConnection, TheRuleForKeepingTheConnection)
{
    struct Case
    {
        const char* name;
        std::string head;      // of the request
        bool responseCloses;   // a refusal
        std::string ownLine;   // a script's own header line, "" for none
        bool connectionEnding;
        bool close;
        std::string addedLine; // "" when the head says nothing
    };
    const Case cases[] = {
        {"HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", false, "", false, false, ""},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, "", false, true,
         "connection: close"},
        {"close in a list", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", false, "", false, true,
         "connection: close"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false, "", false, true, "connection: close"},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, "", false,
         false, "connection: keep-alive"},
        {"HTTP/1.0 keep-alive, connection ending",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "", true, true,
         "connection: close"},
        {"connection ending", "GET / HTTP/1.1\r\n\r\n", false, "", true, true, "connection: close"},
        {"refusal", "GET / HTTP/1.1\r\n\r\n", true, "", false, true, "connection: close"},
        {"script says close", "GET / HTTP/1.1\r\n\r\n", false, "Connection: close", false, true, ""},
        {"script says close in a list", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
         "connection: x, CLOSE", false, true, ""},
        {"script says keep-alive", "GET / HTTP/1.1\r\n\r\n", false, "Connection: keep-alive", false,
         false, ""},
    };
    for (const Case& c : cases)
    {
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request)) << "case: " << c.name;
        Response response = StatusResponse(200, "OK");
        response.close = c.responseCloses;
        if (!c.ownLine.empty())
            response.headerLines.push_back(c.ownLine);
        const std::size_t linesBefore = response.headerLines.size();
        SettleConnection(response, request, c.connectionEnding);
        EXPECT_EQ(response.close, c.close) << "case: " << c.name;
        if (c.addedLine.empty())
        {
            EXPECT_EQ(response.headerLines.size(), linesBefore) << "case: " << c.name;
            continue;
        }
        ASSERT_EQ(response.headerLines.size(), linesBefore + 1) << "case: " << c.name;
        EXPECT_EQ(response.headerLines.back(), c.addedLine) << "case: " << c.name;
    }
}

TEST(SettleConnection, RequestWithoutARequestLineCloses)
{
    // A head too long or malformed leaves the request empty.
    Response response = StatusResponse(400, "Bad Request");
    SettleConnection(response, Request(), false);
    EXPECT_TRUE(response.close);
    EXPECT_EQ(response.headerLines.back(), "connection: close");
}
