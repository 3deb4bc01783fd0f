#include "tls/server_context.h"

#include <stdexcept>

#include <sys/socket.h>

#include <openssl/err.h>

#include "tls/served_names.h"
#include "tls/site_certificates.h"

namespace
{
// TLS 1.2 suites with forward secrecy and authenticated encryption, for the
// ECDSA keys the local authority issues; TLS 1.3 has only such suites.
constexpr const char* kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";
// Sessions are resumed only within this program's own contexts.
constexpr unsigned char kSessionContext[] = "quorvelplus";
// ALPN names are at most 255 bytes long (one length byte each).
constexpr std::size_t kMaxProtocolName = 255;

// What the callbacks of one context need; freed with the context.
struct ContextState
{
    std::shared_ptr<SiteCertificates> certificates;
    // The protocols in ALPN's wire form: each name after its length byte.
    std::string protocols;
};

void FreeState(void*, void* state, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<ContextState*>(state);
}

int StateIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeState);
    return index;
}

ServedName NameOfConnection(int descriptor)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (descriptor < 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return LocalhostName();
    return NameForLocalAddress(reinterpret_cast<const sockaddr*>(&local), length);
}

// Called for every client hello, with or without a name in it.
int ChooseCertificate(SSL* ssl, int* alert, void* argument)
{
    const auto* state = static_cast<const ContextState*>(argument);
    const char* asked = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    const ServedName name =
        asked != nullptr ? NameToServe(asked) : NameOfConnection(SSL_get_fd(ssl));
    try
    {
        const auto site = state->certificates->CertificateFor(name);
        if (SSL_use_cert_and_key(ssl, site->certificate.get(), site->key.get(), nullptr, 1) == 1)
            return SSL_TLSEXT_ERR_OK;
    }
    catch (const std::exception& failure)
    {
        // Whoever reads the handshake's failure finds the reason here.
        ERR_raise_data(ERR_LIB_USER, ERR_R_INTERNAL_ERROR, "%s", failure.what());
    }
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int ChooseProtocol(SSL*, const unsigned char** chosen, unsigned char* chosenLength,
                   const unsigned char* offered, unsigned int offeredLength, void* argument)
{
    const auto* state = static_cast<const ContextState*>(argument);
    unsigned char* match = nullptr;
    // The first of the server's protocols that the client offers too.
    const int outcome = SSL_select_next_proto(
        &match, chosenLength, reinterpret_cast<const unsigned char*>(state->protocols.data()),
        static_cast<unsigned int>(state->protocols.size()), offered, offeredLength);
    if (outcome != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *chosen = match;
    return SSL_TLSEXT_ERR_OK;
}

void Require(bool done, const char* setting)
{
    if (!done)
        throw std::runtime_error(std::string("cannot set up TLS (") + setting +
                                 "): " + TakeOpenSslErrors());
}
} // namespace

ContextPtr MakeServerContext(std::shared_ptr<SiteCertificates> certificates,
                             const std::vector<std::string>& protocols)
{
    auto state = std::make_unique<ContextState>();
    state->certificates = std::move(certificates);
    state->protocols = AlpnWireForm(protocols);
    // Clients that ask for no name and do not reach the callback with a
    // socket get localhost's certificate.
    const auto fallback = state->certificates->CertificateFor(LocalhostName());

    ContextPtr context(SSL_CTX_new(TLS_server_method()));
    Require(context != nullptr, "context");
    SSL_CTX* raw = context.get();
    Require(SSL_CTX_set_ex_data(raw, StateIndex(), state.get()) == 1, "context state");
    ContextState* kept = state.release();

    Require(SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) == 1, "lowest version");
    Require(SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) == 1, "highest version");
    Require(SSL_CTX_set_cipher_list(raw, kTls12Ciphers) == 1, "TLS 1.2 ciphers");
    Require(SSL_CTX_set_ciphersuites(raw, kTls13Suites) == 1, "TLS 1.3 suites");
    Require(SSL_CTX_set1_groups_list(raw, kKeyExchangeGroups) == 1, "key exchange groups");
    // Client-started renegotiation costs the server a handshake on demand:
    // refused.
    SSL_CTX_set_options(raw, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA |
                                 SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // An idle connection gives its read and write buffers back.
    SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS);
    Require(SSL_CTX_set_session_id_context(raw, kSessionContext, sizeof kSessionContext - 1) == 1,
            "session context");
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_SERVER);

    Require(SSL_CTX_use_cert_and_key(raw, fallback->certificate.get(), fallback->key.get(), nullptr,
                                     1) == 1,
            "certificate");
    SSL_CTX_set_tlsext_servername_callback(raw, ChooseCertificate);
    SSL_CTX_set_tlsext_servername_arg(raw, kept);
    SSL_CTX_set_alpn_select_cb(raw, ChooseProtocol, kept);
    return context;
}

std::string AlpnWireForm(const std::vector<std::string>& protocols)
{
    std::string wire;
    for (const std::string& protocol : protocols)
    {
        if (protocol.empty() || protocol.size() > kMaxProtocolName)
            throw std::invalid_argument("not an ALPN protocol name: \"" + protocol + "\"");
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    return wire;
}

std::string ChosenProtocol(const SSL* ssl)
{
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &name, &length);
    return name != nullptr ? std::string(reinterpret_cast<const char*>(name), length)
                           : std::string();
}
