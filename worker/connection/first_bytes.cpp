#include "connection/first_bytes.h"

namespace
{
// A TLS record of the handshake protocol: the first thing a TLS client
// sends is its hello in one.
constexpr char kTlsHandshakeRecord = 0x16;
// What an HTTP/2 client that knows the server speaks it sends first.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
} // namespace

Opening OpeningOf(std::string_view firstBytes)
{
    if (firstBytes.empty())
        return Opening::Undecided;
    if (firstBytes.front() == kTlsHandshakeRecord)
        return Opening::Tls;
    const std::string_view compared = firstBytes.substr(0, kHttp2Preface.size());
    if (compared != kHttp2Preface.substr(0, compared.size()))
        return Opening::Http1;
    return compared.size() == kHttp2Preface.size() ? Opening::Http2 : Opening::Undecided;
}
