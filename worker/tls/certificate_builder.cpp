#include "tls/certificate_builder.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace
{
// Serial numbers are random, so that no two certificates from one
// authority ever share one (NSS refuses a second certificate with an issuer
// and serial it has seen); 127 bits keep the number positive and within
// the 20 bytes X.509 allows.
constexpr int kSerialBytes = 16;

// X.509's upper bound for most name fields (ub-common-name and others).
constexpr std::size_t kMaxNameFieldLength = 64;

using ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>>;

bool SetRandomSerial(X509* certificate)
{
    unsigned char bytes[kSerialBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f;
    bytes[0] |= 0x01; // never zero
    BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    ASN1_INTEGER* serial = number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr;
    const bool set = serial != nullptr && X509_set_serialNumber(certificate, serial) == 1;
    ASN1_INTEGER_free(serial);
    return set;
}

// The first kMaxNameFieldLength bytes of `value`, never ending inside a
// UTF-8 character.
std::string Fitted(const std::string& value)
{
    if (value.size() <= kMaxNameFieldLength)
        return value;
    std::size_t end = kMaxNameFieldLength;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80)
        --end;
    return value.substr(0, end);
}

bool SetSubject(X509* certificate, const CertificatePlan& plan)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    for (const auto& [field, value] : plan.subject)
    {
        const std::string fitted = Fitted(value);
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(fitted.c_str()), -1,
                                       -1, 0) != 1)
            return false;
    }
    return true;
}

bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value)
{
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}
} // namespace

KeyPtr MakeKey(std::string& error)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        error = "cannot make a key: " + TakeOpenSslErrors();
    return key;
}

CertificatePtr BuildCertificate(const CertificatePlan& plan, EVP_PKEY* subjectKey, X509* issuer,
                                EVP_PKEY* issuerKey, std::string& error)
{
    CertificatePtr certificate(X509_new());
    const bool made =
        certificate && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
        SetRandomSerial(certificate.get()) && SetSubject(certificate.get(), plan) &&
        ASN1_TIME_set(X509_getm_notBefore(certificate.get()), plan.notBefore) != nullptr &&
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), plan.notAfter) != nullptr &&
        X509_set_pubkey(certificate.get(), subjectKey) == 1;
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    bool extended =
        made && X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) == 1;
    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, certificate.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : plan.extensions)
        extended = extended && AddExtension(certificate.get(), &context, nid, value);
    // The key identifiers let a verifier find the issuer among several with
    // one name; strict verifiers require them.
    extended =
        extended && AddExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
        extended = extended && AddExtension(certificate.get(), &context,
                                            NID_authority_key_identifier, "keyid:always");
    if (!extended || X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0)
    {
        error = "cannot make a certificate: " + TakeOpenSslErrors();
        return nullptr;
    }
    return certificate;
}

std::time_t ValidUntil(const X509* certificate)
{
    std::tm parts{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &parts) != 1)
        return 0;
    return timegm(&parts);
}
