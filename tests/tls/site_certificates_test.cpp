// Certificates per served name: each names exactly its name, verifies
// against the local authority, lasts what browsers accept, and is kept for
// reuse, also while many threads ask at once.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "tls/certificate_builder.h"
#include "tls/local_authority.h"
#include "tls/site_certificates.h"
#include "tls_test_support.h"

namespace
{
// The longest validity browsers accept for a server certificate.
constexpr std::time_t kBrowsersLongest = 398 * kDay;

// The fixture opens a fresh authority, passing it m_now. Each test then makes its own
// SiteCertificates from that authority.
class SiteCertificatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const AuthorityOpening opening = LocalAuthority::Open(m_home.AuthorityFolder(), m_now);
        ASSERT_TRUE(opening.authority) << opening.message;
        m_authority = opening.authority;
    }

    std::string AuthorityFile() const { return m_authority->CertificateFile(); }

    FreshHome m_home;
    // Read once, when the fixture is constructed, so that the authority and every time check share
    // one instant.
    const std::time_t m_now = std::time(nullptr);
    std::shared_ptr<const LocalAuthority> m_authority;
};

// One issuing case: the name asked for, the single subjectAltName expected, and the name a client
// should verify against.
struct IssueCase
{
    const char* asked;
    const char* alternativeName;
    // The name a client checks the certificate against.
    const char* checkedAs;
};

// "example.com" is outside the served set, so it gets localhost's certificate and must be checked
// as localhost.
const IssueCase kIssueCases[] = {
    {"localhost", "DNS:localhost", "localhost"},
    {"app.localhost", "DNS:app.localhost", "app.localhost"},
    {"a.b.localhost", "DNS:a.b.localhost", "a.b.localhost"},
    {"127.0.0.1", "IP:127.0.0.1", "127.0.0.1"},
    {"::1", "IP:::1", "::1"},
    {"example.com", "DNS:localhost", "localhost"},
};
} // namespace

TEST_F(SiteCertificatesTest, EachNameGetsACertificateNamingExactlyIt)
{
    SiteCertificates certificates(m_authority);
    for (const IssueCase& c : kIssueCases)
    {
        SCOPED_TRACE(c.asked);
        const auto site = certificates.CertificateFor(c.asked);
        ASSERT_TRUE(site && site->certificate);
        X509* certificate = site->certificate.get();
        EXPECT_EQ(AlternativeNames(certificate), std::vector<std::string>{c.alternativeName});
        EXPECT_EQ(VerifyFor(certificate, c.checkedAs, AuthorityFile()), "");
        EXPECT_EQ(X509_check_private_key(certificate, site->key.get()), 1);
        // X509_check_ca returns 0 for a certificate that cannot act as an authority. The streamed
        // text labels the failure.
        EXPECT_EQ(X509_check_ca(certificate), 0) << "an authority";
        EXPECT_EQ(X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, 0), 1);

        // notBefore is turned into broken-down time and back with timegm, which reads it as UTC,
        // so it can be compared with m_now.
        std::tm parts{};
        ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &parts), 1);
        const std::time_t start = timegm(&parts);
        const std::time_t end = ValidUntil(certificate);
        // The start may be backdated by up to a day but not lie in the future. The total length is
        // capped at 398 days and the end must be at least 396 days away. For example, a start one
        // day back plus 398 days still ends 397 days ahead.
        EXPECT_LE(start, m_now);
        EXPECT_GE(start, m_now - kDay);
        EXPECT_LE(end - start, kBrowsersLongest);
        EXPECT_GE(end, m_now + 396 * kDay);

        // A certificate for one name is no good for another.
        for (const char* other : {"localhost", "app.localhost", "127.0.0.1"})
        {
            // Each certificate is tried against the other sample names. It must fail for all of
            // them except the one it was checked as.
            if (std::string(other) == c.checkedAs)
                continue;
            EXPECT_NE(VerifyFor(certificate, other, AuthorityFile()), "")
                << "passes for " << other;
        }
    }
}

// Different spellings of one name must return the very same shared pointer. All outside names
// share localhost's certificate, which differs from app.localhost's.
TEST_F(SiteCertificatesTest, SpellingsOfANameShareOneCertificateAndOutsideNamesGetLocalhosts)
{
    SiteCertificates certificates(m_authority);
    const auto app = certificates.CertificateFor("app.localhost");
    for (const char* spelling : {"APP.localhost", "app.localhost.", "App.LocalHost."})
        EXPECT_EQ(certificates.CertificateFor(spelling), app) << spelling;
    const auto localhost = certificates.CertificateFor("localhost");
    for (const char* outside : {"example.com", "", "10.0.0.1", "localhost.example.com"})
        EXPECT_EQ(certificates.CertificateFor(outside), localhost) << outside;
    EXPECT_NE(app, localhost);
}

// The test signs certificates directly with the authority's key, bypassing SiteCertificates. Only
// a localhost name or a loopback address verifies. Every other name fails with a permitted-subtree
// error, so the authority certificate must constrain the names it can vouch for.
TEST_F(SiteCertificatesTest, TheAuthorityKeyCannotVouchForAnyOtherSite)
{
    // Even someone holding a copy of the key, signing what they like.
    const KeyPtr authorityKey = PrivateKeyFromPem(ReadWholeFile(m_authority->Folder() + "/ca.key"));
    ASSERT_TRUE(authorityKey);
    std::string error;
    const KeyPtr serverKey = MakeKey(error);
    ASSERT_TRUE(serverKey) << error;
    const struct
    {
        const char* alternativeName;
        const char* checkedAs;
        bool verifies;
    } cases[] = {
        {"DNS:app.localhost", "app.localhost", true},
        {"IP:127.0.0.5", "127.0.0.5", true},
        {"DNS:example.com", "example.com", false},
        {"DNS:localhost.example.com", "localhost.example.com", false},
        {"DNS:mylocalhost", "mylocalhost", false},
        {"IP:10.0.0.1", "10.0.0.1", false},
        {"IP:::2", "::2", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.alternativeName);
        // The plan mimics a real server certificate: not a CA, serverAuth, one alternative name,
        // and valid from a day before m_now to a day after.
        CertificatePlan plan;
        plan.subject = {{"O", "anyone"}};
        plan.notBefore = m_now - kDay;
        plan.notAfter = m_now + kDay;
        plan.extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, c.alternativeName}};
        const CertificatePtr forged = BuildCertificate(
            plan, serverKey.get(), m_authority->Certificate(), authorityKey.get(), error);
        ASSERT_TRUE(forged) << error;
        const std::string verdict = VerifyFor(forged.get(), c.checkedAs, AuthorityFile());
        if (c.verifies)
            EXPECT_EQ(verdict, "");
        else
            EXPECT_EQ(verdict, "permitted subtree violation");
    }
}

TEST_F(SiteCertificatesTest, KeptCertificatesAreRenewedBeforeTheirEnd)
{
    std::time_t clock = m_now;
    // The lambda captures clock by reference, so assigning to clock changes the time
    // SiteCertificates sees on its next call.
    SiteCertificates certificates(m_authority, [&clock] { return clock; });
    const auto first = certificates.CertificateFor("app.localhost");
    const std::time_t end = ValidUntil(first->certificate.get());

    // Thirty days in, the kept certificate is still returned as is.
    clock = m_now + 30 * kDay;
    EXPECT_EQ(certificates.CertificateFor("app.localhost"), first);

    // Half of kRenewBeforeEnd before the old end falls inside the renewal window. A new
    // certificate must replace the kept one and be valid at that moment.
    clock = end - kRenewBeforeEnd / 2;
    const auto renewed = certificates.CertificateFor("app.localhost");
    EXPECT_NE(renewed, first);
    EXPECT_GT(ValidUntil(renewed->certificate.get()), end);
    EXPECT_EQ(VerifyFor(renewed->certificate.get(), "app.localhost", AuthorityFile(), clock), "");
}

TEST_F(SiteCertificatesTest, NoCertificateOutlivesTheAuthority)
{
    // Thirty days before the authority expires, a normal term would run past it. The site
    // certificate's end must be clipped to exactly the authority's expiry.
    const std::time_t nearItsEnd = m_authority->Expiry() - 30 * kDay;
    SiteCertificates certificates(m_authority, [nearItsEnd] { return nearItsEnd; });
    const auto site = certificates.CertificateFor("localhost");
    EXPECT_EQ(ValidUntil(site->certificate.get()), m_authority->Expiry());
    EXPECT_EQ(VerifyFor(site->certificate.get(), "localhost", AuthorityFile(), nearItsEnd), "");
}

// The test asks for localhost, n0, and then n1 to n(kMaxKeptCertificates-1). That is
// kMaxKeptCertificates+1 names, so one must be dropped. localhost is asked for again after every
// new name, so n0 is the least recently used. Asking for n0 again must build a new certificate
// while localhost's stays.
TEST_F(SiteCertificatesTest, LeastRecentlyUsedGoesWhenTooManyAreKept)
{
    SiteCertificates certificates(m_authority);
    const auto localhost = certificates.CertificateFor("localhost");
    const auto first = certificates.CertificateFor("n0.localhost");
    for (std::size_t i = 1; i < kMaxKeptCertificates; ++i)
    {
        certificates.CertificateFor("n" + std::to_string(i) + ".localhost");
        // localhost stays in use throughout.
        certificates.CertificateFor("localhost");
    }
    EXPECT_EQ(certificates.CertificateFor("localhost"), localhost);
    EXPECT_NE(certificates.CertificateFor("n0.localhost"), first);
    EXPECT_EQ(certificates.CertificateFor("localhost"), localhost);
}

// Threads spin on go so that all start asking together. Thread t asks for the names in rotation
// from offset t. Afterwards every pointer seen must equal the one now kept, so no two threads got
// separate certificates for one name.
TEST_F(SiteCertificatesTest, ManyThreadsAskingAtOnceGetOneCertificateAName)
{
    SiteCertificates certificates(m_authority);
    const std::vector<std::string> names = {"localhost", "a.localhost", "b.localhost", "127.0.0.1",
                                            "::1"};
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // Each inner vector is written only by its own thread and read only after every join.
    std::vector<std::vector<std::shared_ptr<const SiteCertificate>>> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                seen[t].push_back(certificates.CertificateFor(names[(t + round) % names.size()]));
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round)
        {
            const std::string& name = names[(t + round) % names.size()];
            EXPECT_EQ(seen[t][round], certificates.CertificateFor(name)) << name;
        }
}
