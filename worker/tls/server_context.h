#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tls/openssl_handles.h"

class SiteCertificates;

// A TLS server context for local HTTPS, for any number of connections at
// once:
// - TLS 1.2 and 1.3 only; ECDHE key exchange with AES-GCM or
//   ChaCha20-Poly1305, in the server's order;
// - sessions resumed from tickets (TLS 1.3 and 1.2) or the session cache;
// - each connection's certificate from `certificates`, for the name the
//   client asked for (SNI), or for the loopback address it connected to
//   when it asked for none;
// - `protocols` offered by ALPN, the server's favourite first ("h2",
//   "http/1.1"): the first one the client offers too is chosen; with none
//   in common, or no ALPN from the client, none is (HTTP/1.1 then).
// Throws std::runtime_error when OpenSSL refuses a setting.
ContextPtr MakeServerContext(std::shared_ptr<SiteCertificates> certificates,
                             const std::vector<std::string>& protocols);

// `protocols` in ALPN's wire form: each name after its length byte. Throws
// std::invalid_argument for a name that is empty or longer than 255 bytes.
std::string AlpnWireForm(const std::vector<std::string>& protocols);

// The protocol ALPN chose for `ssl` once its handshake is done; "" when
// none was.
std::string ChosenProtocol(const SSL* ssl);
