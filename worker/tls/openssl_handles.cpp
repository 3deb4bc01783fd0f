/*
 * Gives the owning pointers of openssl_handles.h shared ownership, a readable form of OpenSSL's
 * error queue, and PEM conversion. PEM passes through memory BIOs: writers render into a growing
 * BIO and copy its bytes out, and readers wrap the caller's string in a read-only BIO for the
 * length of the call.
 */
#include "tls/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

// The reference is taken first, so the new owner frees only its own; the caller's pointer stays
// valid.
KeyPtr ShareKey(EVP_PKEY* key)
{
    EVP_PKEY_up_ref(key);
    return KeyPtr(key);
}

CertificatePtr ShareCertificate(X509* certificate)
{
    X509_up_ref(certificate);
    return CertificatePtr(certificate);
}

std::string TakeOpenSslErrors()
{
    std::string text;
    // ERR_get_error pops the oldest code and returns 0 once the queue is empty, which ends the
    // loop.
    while (const unsigned long code = ERR_get_error())
    {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text.empty() ? "no detail from OpenSSL" : text;
}

namespace
{
std::string TextOf(BIO* memory)
{
    char* data = nullptr;
    // The data points into the BIO's own buffer, so it is copied before the BIO is freed.
    const long length = BIO_get_mem_data(memory, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

BioPtr ReaderOf(const std::string& text)
{
    // BIO_new_mem_buf reads `text` in place without copying it, so the BIO must not outlive the
    // string; both callers drop it within their own scope.
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}
} // namespace

std::string CertificatePem(X509* certificate)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || PEM_write_bio_X509(memory.get(), certificate) != 1)
        return std::string();
    return TextOf(memory.get());
}

std::string PrivateKeyPem(EVP_PKEY* key)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory ||
        PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::string();
    return TextOf(memory.get());
}

CertificatePtr CertificateFromPem(const std::string& pem)
{
    BioPtr reader = ReaderOf(pem);
    if (!reader)
        return nullptr;
    return CertificatePtr(PEM_read_bio_X509(reader.get(), nullptr, nullptr, nullptr));
}

KeyPtr PrivateKeyFromPem(const std::string& pem)
{
    BioPtr reader = ReaderOf(pem);
    if (!reader)
        return nullptr;
    // No pass phrase callback: the authority's key is never encrypted, and
    // OpenSSL's default one would prompt on the terminal.
    static const auto noPassPhrase = [](char*, int, int, void*) { return 0; };
    return KeyPtr(PEM_read_bio_PrivateKey(reader.get(), nullptr, noPassPhrase, nullptr));
}
