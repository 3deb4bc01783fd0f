// What a new connection's first bytes say about its protocol: on bytes,
// then on the wire, where only HTTP/1.x is spoken for now.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "connection/first_bytes.h"
#include "worker_fixture.h"

using namespace std::chrono_literals;

namespace
{
const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
// The start of a TLS 1.2 client hello record.
const std::string kTlsHello("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11);
} // namespace

TEST(OpeningOf, TellsTheProtocolOnceTheBytesCan)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        Opening expected;
    };
    const Case cases[] = {
        {"nothing yet", "", Opening::Undecided},
        {"a request line", "GET / HTTP/1.1\r\n", Opening::Http1},
        {"one letter of a method", "G", Opening::Http1},
        {"the preface whole", kPreface, Opening::Http2},
        {"the preface and a frame after it", kPreface + std::string("\0\0\0\4\0\0\0\0\0", 9),
         Opening::Http2},
        {"the preface's first letter", "P", Opening::Undecided},
        {"the preface but its last byte", kPreface.substr(0, kPreface.size() - 1),
         Opening::Undecided},
        {"a method that starts like the preface", "PRIX / HTTP/1.1\r\n", Opening::Http1},
        {"the preface's request line with another version", "PRI * HTTP/1.1\r\n", Opening::Http1},
        {"a TLS record's first byte", std::string(1, '\x16'), Opening::Tls},
        {"a client hello", kTlsHello, Opening::Tls},
        {"a control byte that is no record", std::string(1, '\x15'), Opening::Http1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpeningOf(c.bytes), c.expected);
    }
}

namespace
{
class FirstBytesTest : public WorkerTest
{
protected:
    void SetUp() override { m_root.Write("small.txt", "small"); }
};
} // namespace

// A TLS client gets the connection closed, with nothing it would take for a
// broken record; the HTTP/2 preface is answered as a version not served,
// however it arrives; anything else is HTTP/1.x.
TEST_F(FirstBytesTest, OnlyHttp1IsAnsweredForNow)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::string notServed = ClosingStatus(505, "HTTP Version Not Supported");
    const Case cases[] = {
        {"a TLS client hello", {kTlsHello}, ""},
        {"the HTTP/2 preface", {kPreface}, notServed},
        {"the preface in pieces", {"PR", "I * HTTP/2.0\r\n", "\r\nSM\r\n\r\n"}, notServed},
        {"a request that starts like the preface",
         {"PRI", " /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"},
         ClosingStatus(405, "Method Not Allowed")},
        {"a plain request",
         {"GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"},
         WithConnectionLine(FileHead("text/plain", 5) + "small", "close")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExchangePieces(c.pieces, LogNone, 20ms), c.expected);
    }
}
