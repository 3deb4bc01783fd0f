#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Owners of OpenSSL objects, each freed with OpenSSL's own function.
template <typename Object, void (*Free)(Object*)>
struct OpenSslFree
{
    void operator()(Object* object) const { Free(object); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree<SSL, SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;

// A second owner of `key` or `certificate` (OpenSSL counts references).
KeyPtr ShareKey(EVP_PKEY* key);
CertificatePtr ShareCertificate(X509* certificate);

// What OpenSSL's error queue says, oldest first; the queue is left empty.
// "no detail from OpenSSL" when it holds nothing.
std::string TakeOpenSslErrors();

// The PEM text of `certificate` or of `key` (unencrypted PKCS #8).
std::string CertificatePem(X509* certificate);
std::string PrivateKeyPem(EVP_PKEY* key);
// The certificate or key in `pem`; null when it holds none that parses.
CertificatePtr CertificateFromPem(const std::string& pem);
KeyPtr PrivateKeyFromPem(const std::string& pem);
