#pragma once

#include <string_view>

// Which protocol a client speaks, told by the first bytes it sends on a new
// connection, on bytes only.
enum class Opening
{
    Undecided, // too few bytes to tell yet
    Http1,     // anything that is neither of the others: HTTP/1.x as ever
    Http2,     // the preface of HTTP/2 with prior knowledge, whole
    Tls        // a TLS record: the handshake's first byte
};

// What `firstBytes`, everything a connection has received so far, begins
// with. Undecided for no bytes, and for bytes that are the start of the
// HTTP/2 preface but not all of it.
Opening OpeningOf(std::string_view firstBytes);
