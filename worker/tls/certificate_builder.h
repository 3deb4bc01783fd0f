#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tls/openssl_handles.h"

// What a certificate says, apart from its key and its signer.
struct CertificatePlan
{
    // Subject name entries in order: short field name ("CN", "O", "OU")
    // and value (UTF-8). A value longer than X.509 allows is cut to fit.
    std::vector<std::pair<std::string, std::string>> subject;
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
    // X.509 v3 extensions: NID and value in OpenSSL's configuration syntax
    // ("critical,CA:TRUE,pathlen:0"), in order. The key identifiers are
    // added by BuildCertificate.
    std::vector<std::pair<int, std::string>> extensions;
};

// A fresh ECDSA P-256 key: small certificates and fast handshakes, and
// accepted by every current browser. Null with `error` on failure.
KeyPtr MakeKey(std::string& error);

// A certificate for `subjectKey` as `plan` says, with a random serial
// number, signed with SHA-256 by `issuerKey` as `issuer`; self-signed when
// `issuer` is null. Null with `error` on failure.
CertificatePtr BuildCertificate(const CertificatePlan& plan, EVP_PKEY* subjectKey, X509* issuer,
                                EVP_PKEY* issuerKey, std::string& error);

// When `certificate` stops being valid; 0 when its date cannot be read.
std::time_t ValidUntil(const X509* certificate);
