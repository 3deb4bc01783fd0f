/*
 * These are shared helpers for the TLS tests: whole-file reading and writing, permission bits, a
 * certificate's alternative names as text, and verification of a certificate against an authority
 * file for a given name and time. LoopbackTlsServer listens on a kernel-chosen port at a given
 * address and runs an accept thread that starts one serving thread per connection. Each serving
 * thread counts successful and failed handshakes and can answer one request head. The destructor
 * wakes the accept thread through a pipe, then joins it and every serving thread. HandshakeWith
 * connects a client that trusts only the given authority file, applies ClientOptions, and returns
 * the negotiated version, cipher, ALPN choice, peer certificate and a session for resumption.
 */
#include "tls_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "tls/server_context.h"

namespace
{
// Bounds every wait of the test server and client: a test that goes wrong
// fails instead of hanging.
constexpr int kSocketWaitSeconds = 10;
// A request head larger than this is not read to its end.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE, X509_STORE_free>>;
using StoreContextPtr =
    std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Sets both receive and send timeouts, so a stalled handshake, read or write fails after
// kSocketWaitSeconds instead of blocking. setsockopt failures are ignored.
void BoundWaits(int socket)
{
    timeval limit{kSocketWaitSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A 16-byte buffer fits either result. The answer decides whether a name is checked as an IP
// address or as a host name.
bool IsAddress(const std::string& name)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

// Fills `address` for `text` and `port`; its length, 0 when `text` is no
// address.
socklen_t SocketAddress(const std::string& text, int port, sockaddr_storage& address)
{
    // Zeroing leaves ss_family at zero when neither form parses. It also zeroes the fields that
    // are not set below.
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        // Converted to network byte order. Port 0 asks the kernel to pick a free port when
        // binding.
        v4->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof *v4;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof *v6;
    }
    return 0;
}
} // namespace

// A missing or unreadable file gives an empty result.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& contents)
{
    // The temporary stream is written and closed within this statement; write failures are not
    // reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

int ModeOf(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return -1;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits. The result is -1 when stat fails.
    return static_cast<int>(status.st_mode & 07777);
}

std::vector<std::string> AlternativeNames(X509* certificate)
{
    std::vector<std::string> names;
    // The list is null when the certificate has no subjectAltName extension; the loop condition
    // covers that case.
    auto* list = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type == GEN_DNS)
        {
            // The length comes from the ASN.1 string itself, so a name with an embedded NUL is
            // kept whole.
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                                     ASN1_STRING_get0_data(name->d.dNSName)),
                                                 ASN1_STRING_length(name->d.dNSName)));
        }
        else if (name->type == GEN_IPADD)
        {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = "?";
            // A 4-byte address is read as IPv4, and any other length as IPv6.
            inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress),
                      text, sizeof text);
            names.push_back(std::string("IP:") + text);
        }
        else
        {
            // Other name types still take a place in the list, so tests expecting exactly one name
            // catch them.
            names.push_back("other");
        }
    }
    GENERAL_NAMES_free(list);
    return names;
}

std::string VerifyFor(X509* certificate, const std::string& name, const std::string& authorityFile,
                      std::time_t at)
{
    // A fresh store per call holds only the certificates in authorityFile. No extra chain is
    // given, so the certificate must be issued by one of them.
    StorePtr store(X509_STORE_new());
    if (X509_STORE_load_file(store.get(), authorityFile.c_str()) != 1)
        return "cannot load " + authorityFile + ": " + TakeOpenSslErrors();
    StoreContextPtr context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // Strict checking, the TLS server purpose and a fixed verification time let tests check
    // validity at chosen moments.
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_time(parameters, at);
    if (IsAddress(name))
        X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str());
    else
        X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
    if (X509_verify_cert(context.get()) == 1)
        return std::string();
    // An empty result means the certificate verified; otherwise OpenSSL's text for the error is
    // returned.
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

// The context is borrowed, not owned, and must outlive the server and its serving threads.
LoopbackTlsServer::LoopbackTlsServer(SSL_CTX* context, const std::string& address,
                                     std::string answer)
    : m_context(context), m_address(address), m_answer(std::move(answer))
{
    sockaddr_storage bound;
    const socklen_t length = SocketAddress(address, 0, bound);
    m_listener = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure the constructor returns before setting m_port and before starting the accept
    // thread, so the destructor has no thread to stop.
    if (length == 0 || m_listener < 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        listen(m_listener, 64) != 0 || pipe(m_stop) != 0)
        return;
    // Reads the bound address back to learn the port the kernel chose.
    socklen_t boundLength = sizeof bound;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    m_acceptor = std::thread(&LoopbackTlsServer::Accept, this);
}

// The byte written to the pipe makes poll in Accept return, ending the accept thread. No serving
// thread can be added after that join, so m_serving is walked without the lock. Serving threads
// end when their client closes or their socket times out.
LoopbackTlsServer::~LoopbackTlsServer()
{
    if (m_acceptor.joinable())
    {
        write(m_stop[1], "x", 1);
        m_acceptor.join();
    }
    for (std::thread& serving : m_serving)
        serving.join();
    for (int descriptor : {m_listener, m_stop[0], m_stop[1]})
        if (descriptor >= 0)
            close(descriptor);
}

void LoopbackTlsServer::Accept()
{
    for (;;)
    {
        // Waits with no timeout on the listener and the stop pipe. A pending stop wins even when a
        // connection is also waiting.
        pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN) != 0)
            return;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // m_lock guards m_serving against the destructor, which walks it only after this thread
        // has ended.
        std::lock_guard<std::mutex> guard(m_lock);
        m_serving.emplace_back(&LoopbackTlsServer::Serve, this, connection);
    }
}

void LoopbackTlsServer::Serve(int connection)
{
    // The serving thread owns the connection and closes it on every path.
    BoundWaits(connection);
    SslPtr ssl(SSL_new(m_context));
    SSL_set_fd(ssl.get(), connection);
    // A failed handshake clears this thread's OpenSSL error queue and is counted separately from
    // successful ones.
    if (SSL_accept(ssl.get()) != 1)
    {
        ERR_clear_error();
        ++m_failedHandshakes;
        close(connection);
        return;
    }
    ++m_handshakes;
    // With an answer set, the thread reads until a blank line ends the request head, or until 16
    // KiB has arrived, and then writes the answer once. For example, a 20 KiB head without a blank
    // line stops after four 4 KiB blocks and gets no answer.
    if (!m_answer.empty())
    {
        std::string head;
        char block[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead)
        {
            const int got = SSL_read(ssl.get(), block, sizeof block);
            if (got <= 0)
                break;
            head.append(block, static_cast<std::size_t>(got));
        }
        if (head.find("\r\n\r\n") != std::string::npos &&
            SSL_write(ssl.get(), m_answer.data(), static_cast<int>(m_answer.size())) > 0)
            ++m_answered;
    }
    // The close alert sent here is what the client's read loop waits for before it keeps its
    // session.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    close(connection);
}

ClientHandshake HandshakeWith(const LoopbackTlsServer& server, const std::string& authorityFile,
                              const ClientOptions& options)
{
    ClientHandshake result;
    ContextPtr context(SSL_CTX_new(TLS_client_method()));
    // With peer verification on, a certificate that does not verify fails SSL_connect, and the
    // verify result then explains why.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), authorityFile.c_str(), nullptr) != 1)
    {
        result.error = "cannot load " + authorityFile + ": " + TakeOpenSslErrors();
        return result;
    }
    // A zero bound leaves the library's default for that end of the version range.
    if (options.minVersion != 0)
        SSL_CTX_set_min_proto_version(context.get(), options.minVersion);
    if (options.maxVersion != 0)
        SSL_CTX_set_max_proto_version(context.get(), options.maxVersion);
    if (!options.ciphers.empty() &&
        SSL_CTX_set_cipher_list(context.get(), options.ciphers.c_str()) != 1)
    {
        result.error = "cipher list refused: " + TakeOpenSslErrors();
        return result;
    }
    SslPtr ssl(SSL_new(context.get()));
    // With an empty serverName no SNI is sent, but the certificate is still checked against
    // expectedName.
    if (!options.serverName.empty())
        SSL_set_tlsext_host_name(ssl.get(), options.serverName.c_str());
    if (IsAddress(options.expectedName))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), options.expectedName.c_str());
    else
        SSL_set1_host(ssl.get(), options.expectedName.c_str());
    if (!options.protocols.empty())
    {
        const std::string wire = AlpnWireForm(options.protocols);
        SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned int>(wire.size()));
    }
    if (options.session != nullptr)
        SSL_set_session(ssl.get(), options.session);

    sockaddr_storage address;
    const socklen_t length = SocketAddress(server.Address(), server.Port(), address);
    const int connection = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    BoundWaits(connection);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), length) != 0)
    {
        result.error = std::string("cannot connect: ") + std::strerror(errno);
        close(connection);
        return result;
    }
    SSL_set_fd(ssl.get(), connection);
    if (SSL_connect(ssl.get()) != 1)
    {
        // A failed certificate check is reported through its verification error. Any other
        // failure, such as a refused version or cipher, is reported from the OpenSSL error queue.
        const long verified = SSL_get_verify_result(ssl.get());
        result.error =
            verified != X509_V_OK ? X509_verify_cert_error_string(verified) : TakeOpenSslErrors();
        ERR_clear_error();
        close(connection);
        return result;
    }
    result.connected = true;
    result.version = SSL_get_version(ssl.get());
    result.cipher = SSL_get_cipher_name(ssl.get());
    result.protocol = ChosenProtocol(ssl.get());
    result.resumed = SSL_session_reused(ssl.get()) == 1;
    // The peer certificate is kept through ShareCertificate so the result can hold it after ssl is
    // freed.
    if (X509* peer = SSL_get0_peer_certificate(ssl.get()))
        result.peer = ShareCertificate(peer);
    // TLS 1.3 tickets come after the handshake: read to the server's close.
    char block[256];
    // Reads until the server's close, an error, or the socket timeout, so TLS 1.3 session tickets
    // are processed before the session is taken.
    while (SSL_read(ssl.get(), block, sizeof block) > 0)
    {
    }
    // A connection freed without its close is taken as broken, and its
    // session as not to be resumed.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    // The session is taken after shutdown so that it includes any tickets received and can be
    // resumed. SSL_get1_session takes a reference, which SSL_SESSION_free releases when the last
    // holder of result.session goes.
    result.session.reset(SSL_get1_session(ssl.get()), SSL_SESSION_free);
    close(connection);
    return result;
}
