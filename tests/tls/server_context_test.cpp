// Real TLS handshakes on loopback sockets with the server context: the
// certificate for each name asked for, ALPN, the versions and ciphers
// allowed, and resumed sessions. The client trusts the authority's ca.crt
// and nothing else.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tls/local_authority.h"
#include "tls/server_context.h"
#include "tls/site_certificates.h"
#include "tls_test_support.h"

namespace
{
// The server-side ALPN list used by the fixture, which offers h2 before http/1.1.
const std::vector<std::string> kHttp2First = {"h2", "http/1.1"};

// The fixture opens a fresh local authority in a new home folder. It builds site certificates from
// that authority and creates one server context that serves them with kHttp2First. m_authorityFile
// is the only trust anchor the test clients load.
class ServerContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const AuthorityOpening opening = LocalAuthority::Open(m_home.AuthorityFolder());
        ASSERT_TRUE(opening.authority) << opening.message;
        m_authorityFile = opening.authority->CertificateFile();
        m_certificates = std::make_shared<SiteCertificates>(opening.authority);
        m_context = MakeServerContext(m_certificates, kHttp2First);
    }

    // Members are destroyed in reverse order of declaration, so the home folder outlives the
    // context and certificates built from it.
    FreshHome m_home;
    std::string m_authorityFile;
    std::shared_ptr<SiteCertificates> m_certificates;
    ContextPtr m_context;
};
} // namespace

TEST_F(ServerContextTest, EachAskedNameGetsItsCertificate)
{
    // Each case gives the listen address, the SNI sent, the name the client verifies, and the
    // single subjectAltName expected. An uppercase SNI gets the lowercase name's certificate. An
    // outside name gets localhost's certificate, so the client must check it as "localhost". With
    // no SNI, the server falls back to the address the connection reached.
    const struct
    {
        const char* serverAddress;
        const char* asked; // "" sends no name
        const char* checkedAs;
        const char* alternativeName;
    } cases[] = {
        {"127.0.0.1", "localhost", "localhost", "DNS:localhost"},
        {"127.0.0.1", "app.localhost", "app.localhost", "DNS:app.localhost"},
        {"127.0.0.1", "a.b.localhost", "a.b.localhost", "DNS:a.b.localhost"},
        {"127.0.0.1", "APP.LOCALHOST", "app.localhost", "DNS:app.localhost"},
        {"127.0.0.1", "example.com", "localhost", "DNS:localhost"},
        // Clients send no name for an address: the one connected to counts.
        {"127.0.0.1", "", "127.0.0.1", "IP:127.0.0.1"},
        {"::1", "", "::1", "IP:::1"},
        {"::1", "localhost", "localhost", "DNS:localhost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.serverAddress << " asked \"" << c.asked << "\"");
        LoopbackTlsServer server(m_context.get(), c.serverAddress);
        // The server constructor returns before setting its port when the address cannot be bound,
        // and the test reads port 0 as that failure.
        if (server.Port() == 0 && std::string(c.serverAddress) == "::1")
        {
            // A machine without IPv6 loopback has no such client either.
            std::cout << "no IPv6 loopback here: case for ::1 not run\n";
            continue;
        }
        ASSERT_NE(server.Port(), 0);
        ClientOptions options;
        options.serverName = c.asked;
        options.expectedName = c.checkedAs;
        const ClientHandshake handshake = HandshakeWith(server, m_authorityFile, options);
        ASSERT_TRUE(handshake.connected) << handshake.error;
        // Exactly one alternative name is expected: the served certificate names only what was
        // asked for.
        EXPECT_EQ(AlternativeNames(handshake.peer.get()),
                  std::vector<std::string>{c.alternativeName});
    }
}

// A second authority in another folder yields a valid but unrelated ca.crt, so the client cannot
// build a chain to the server's certificate.
TEST_F(ServerContextTest, ClientTrustingAnotherAuthorityRefusesTheServer)
{
    FreshHome elsewhere;
    const AuthorityOpening other = LocalAuthority::Open(elsewhere.AuthorityFolder());
    ASSERT_TRUE(other.authority) << other.message;
    LoopbackTlsServer server(m_context.get(), "127.0.0.1");
    ClientOptions options;
    options.serverName = "localhost";
    options.expectedName = "localhost";
    const ClientHandshake handshake =
        HandshakeWith(server, other.authority->CertificateFile(), options);
    EXPECT_FALSE(handshake.connected);
    // HandshakeWith reports the certificate verification error text when verification failed, so
    // this is the exact wording for an unknown issuer.
    EXPECT_EQ(handshake.error, "unable to get local issuer certificate");
}

TEST_F(ServerContextTest, AlpnPrefersTheServersOrder)
{
    // The server's order wins whatever order the client uses. An empty chosen protocol means no
    // agreement, yet the ASSERT below still requires the handshake to succeed, so a client without
    // a matching ALPN offer is not refused.
    const struct
    {
        std::vector<std::string> serverOffers;
        std::vector<std::string> clientOffers;
        const char* chosen;
    } cases[] = {
        {kHttp2First, {"h2", "http/1.1"}, "h2"},
        {kHttp2First, {"http/1.1", "h2"}, "h2"},
        {kHttp2First, {"http/1.1"}, "http/1.1"},
        {kHttp2First, {"h2"}, "h2"},
        {kHttp2First, {}, ""},
        {kHttp2First, {"spdy/3", "acme-tls/1"}, ""},
        {{"http/1.1"}, {"h2", "http/1.1"}, "http/1.1"},
        {{"http/1.1"}, {"h2"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "client offers " << ::testing::PrintToString(c.clientOffers)
                                        << ", server " << ::testing::PrintToString(c.serverOffers));
        // A fresh context is made per case because the server's ALPN offer is fixed when the
        // context is created.
        const ContextPtr context = MakeServerContext(m_certificates, c.serverOffers);
        LoopbackTlsServer server(context.get(), "127.0.0.1");
        ClientOptions options;
        options.serverName = "localhost";
        options.expectedName = "localhost";
        options.protocols = c.clientOffers;
        const ClientHandshake handshake = HandshakeWith(server, m_authorityFile, options);
        ASSERT_TRUE(handshake.connected) << handshake.error;
        EXPECT_EQ(handshake.protocol, c.chosen);
    }
}

TEST_F(ServerContextTest, OnlyTls12And13WithModernCiphers)
{
    // A version of 0 keeps the client library's default bound, and an empty cipher string keeps
    // its default list. "DEFAULT:@SECLEVEL=0" lets the client itself offer TLS 1.0 and 1.1, so any
    // refusal comes from the server. CBC-mode and non-ECDHE suites must be refused. In the last
    // case the client lists AES256 first and the server must still pick AES128, so the server's
    // own order applies. A null cipher means only the version is checked.
    const struct
    {
        const char* name;
        int minVersion;
        int maxVersion;
        const char* ciphers;
        const char* version; // null: refused
        const char* cipher;
    } cases[] = {
        {"any version", 0, 0, "", "TLSv1.3", nullptr},
        {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, "", "TLSv1.2", nullptr},
        {"TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", nullptr, nullptr},
        {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "DEFAULT:@SECLEVEL=0", nullptr, nullptr},
        {"CBC cipher", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384", nullptr, nullptr},
        {"no forward secrecy", TLS1_2_VERSION, TLS1_2_VERSION,
         "AES128-GCM-SHA256:AES256-GCM-SHA384", nullptr, nullptr},
        {"ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "TLSv1.2",
         "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"server's order", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256", "TLSv1.2",
         "ECDHE-ECDSA-AES128-GCM-SHA256"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackTlsServer server(m_context.get(), "127.0.0.1");
        ClientOptions options;
        options.serverName = "localhost";
        options.expectedName = "localhost";
        options.minVersion = c.minVersion;
        options.maxVersion = c.maxVersion;
        options.ciphers = c.ciphers;
        const ClientHandshake handshake = HandshakeWith(server, m_authorityFile, options);
        if (c.version == nullptr)
        {
            // When a refused case connects anyway, the message shows which version and cipher were
            // accepted.
            EXPECT_FALSE(handshake.connected)
                << "accepted: " << handshake.version << " " << handshake.cipher;
            continue;
        }
        ASSERT_TRUE(handshake.connected) << handshake.error;
        EXPECT_EQ(handshake.version, c.version);
        if (c.cipher != nullptr)
        {
            EXPECT_EQ(handshake.cipher, c.cipher);
        }
    }
}

TEST_F(ServerContextTest, SessionsAreResumed)
{
    // Resumption is checked separately under TLS 1.2 and TLS 1.3, each against a new server using
    // the shared context.
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION})
    {
        LoopbackTlsServer server(m_context.get(), "127.0.0.1");
        ClientOptions options;
        options.serverName = "app.localhost";
        options.expectedName = "app.localhost";
        options.minVersion = version;
        options.maxVersion = version;
        const ClientHandshake first = HandshakeWith(server, m_authorityFile, options);
        ASSERT_TRUE(first.connected) << first.error;
        EXPECT_FALSE(first.resumed);
        ASSERT_TRUE(first.session);
        // The session is borrowed from first, which stays in scope through the second handshake.
        options.session = first.session.get();
        const ClientHandshake second = HandshakeWith(server, m_authorityFile, options);
        ASSERT_TRUE(second.connected) << second.error;
        EXPECT_TRUE(second.resumed) << "version " << std::hex << version << " did not resume";
        // Both connections must have completed a handshake on the server, the resumed one
        // included.
        EXPECT_EQ(server.Handshakes(), 2);
    }
}

// An empty protocol name and a 256-byte name must both be rejected when the context is built. In
// ALPN each name is prefixed by a single length byte, so only names of 1 to 255 bytes can be
// encoded.
TEST_F(ServerContextTest, ProtocolNamesAreChecked)
{
    for (const std::vector<std::string>& protocols :
         {std::vector<std::string>{""}, std::vector<std::string>{"h2", std::string(256, 'x')}})
        EXPECT_THROW(MakeServerContext(m_certificates, protocols), std::invalid_argument);
}
