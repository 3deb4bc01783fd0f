// What the local HTTPS tests share: a fresh home folder per test, a look at
// certificates, a TLS server on a loopback socket and a client that trusts
// only the local authority's certificate.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "temp_folder.h"
#include "tls/openssl_handles.h"

constexpr std::time_t kDay = 24 * 60 * 60;

// A folder standing for one test's $HOME, removed afterwards.
class FreshHome
{
public:
    const std::string& Path() const { return m_folder.Path(); }
    // Where the authority lives under it by default.
    std::string AuthorityFolder() const { return Path() + "/.local/share/quorvelplus"; }

private:
    TempFolder m_folder;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);
// The permission bits of `path`; -1 when it cannot be looked at.
int ModeOf(const std::string& path);

// The subject alternative names of `certificate`, as "DNS:name" or "IP:address".
std::vector<std::string> AlternativeNames(X509* certificate);

// Verifies `certificate` for `name` (a host name or an address) at the time
// `at`, against the authority certificate in `authorityFile` alone, with
// OpenSSL's strict checks: "" when it verifies, otherwise OpenSSL's reason.
std::string VerifyFor(X509* certificate, const std::string& name, const std::string& authorityFile,
                      std::time_t at = std::time(nullptr));

// Serves TLS connections on a loopback address with a given context: each
// connection's handshake, then, when `answer` is set, the answer to the
// first request (whatever it is), then a close. Every connection has a
// thread of its own, so a client that holds one idle blocks no other.
class LoopbackTlsServer
{
public:
    // `address` is "127.0.0.1" or "::1"; Port() is 0 when it cannot listen
    // there.
    LoopbackTlsServer(SSL_CTX* context, const std::string& address,
                      std::string answer = std::string());
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    int Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    int Handshakes() const { return m_handshakes; }
    int FailedHandshakes() const { return m_failedHandshakes; }
    int Answered() const { return m_answered; }

private:
    void Accept();
    void Serve(int connection);

    SSL_CTX* const m_context;
    const std::string m_address;
    const std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_handshakes{0};
    std::atomic<int> m_failedHandshakes{0};
    std::atomic<int> m_answered{0};
    std::thread m_acceptor;
    // Guards m_serving.
    std::mutex m_lock;
    std::vector<std::thread> m_serving;
};

struct ClientOptions
{
    // Sent as SNI; none when empty.
    std::string serverName;
    // The name the server's certificate must hold (a host name or an
    // address).
    std::string expectedName;
    // Offered by ALPN, in order; no ALPN when empty.
    std::vector<std::string> protocols;
    int minVersion = 0;
    int maxVersion = 0;
    // TLS 1.2 cipher list; OpenSSL's default when empty.
    std::string ciphers;
    // A session to resume.
    SSL_SESSION* session = nullptr;
};

struct ClientHandshake
{
    bool connected = false;
    // Why not, when it did not.
    std::string error;
    std::string protocol;
    std::string version;
    std::string cipher;
    bool resumed = false;
    CertificatePtr peer;
    // For a later resumption; freed with the value.
    std::shared_ptr<SSL_SESSION> session;
};

// Connects to `server` and makes a TLS handshake, trusting only the
// certificate in `authorityFile` and checking the server's name.
ClientHandshake HandshakeWith(const LoopbackTlsServer& server, const std::string& authorityFile,
                              const ClientOptions& options);
