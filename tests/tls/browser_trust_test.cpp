// A real browser decides: headless Chromium, run with the test's home as
// its HOME, loads pages from a TLS server using the local authority's
// certificates once the authority is trusted there, and refuses them
// before and after. Names under .localhost and the loopback address work
// too, under an authority constrained to them.

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tls/local_authority.h"
#include "tls/run_command.h"
#include "tls/server_context.h"
#include "tls/site_certificates.h"
#include "tls/trust_store.h"
#include "tls_test_support.h"

namespace
{
// Bounds one browser run, start-up included, on a loaded machine.
constexpr std::chrono::seconds kBrowserWait(120);
// How long a page's scripts may run in the browser's virtual time before
// the page is written out.
constexpr const char* kScriptTimeBudgetMs = "5000";

const char* const kMarker = "served over TLS";
const std::string kPage =
    std::string("<!DOCTYPE html><html><body><p>") + kMarker +
    "</p><p id=\"secure\"></p><script>document.getElementById('secure').textContent = "
    "'secure context: ' + window.isSecureContext;</script></body></html>";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n" + kPage;

class BrowserTrustTest : public ::testing::Test
{
protected:
    // The page at `url` as the browser leaves it, with the browser's own
    // messages after it.
    std::string Load(const std::string& url)
    {
        const std::string profile = m_home.Path() + "/profile-" + std::to_string(++m_runs);
        const CommandOutcome run = RunCommand(
            {"env", "HOME=" + m_home.Path(), m_chromium, "--headless", "--no-sandbox",
             "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             std::string("--virtual-time-budget=") + kScriptTimeBudgetMs, "--dump-dom", url},
            CommandSearchPath(), kBrowserWait);
        return run.output;
    }

    FreshHome m_home;
    std::string m_chromium = FindProgram("chromium", CommandSearchPath());
    int m_runs = 0;
};
} // namespace

TEST_F(BrowserTrustTest, ChromiumAcceptsTheCertificatesOnlyWhileTheAuthorityIsTrusted)
{
    if (m_chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    // A browser that cannot even show a page of its own cannot judge ours.
    const std::string probe = Load("data:text/html,<p>probe%20page</p>");
    if (probe.find("probe page") == std::string::npos)
        GTEST_SKIP() << "chromium cannot run here: " << probe.substr(0, 2000);

    TrustPlaces places;
    places.authorityFolder = m_home.AuthorityFolder();
    places.home = m_home.Path();
    places.searchPath = CommandSearchPath();
    places.owner = AuthorityOwner();
    const AuthorityOpening opening = LocalAuthority::Open(places.authorityFolder);
    ASSERT_TRUE(opening.authority) << opening.message;
    // This server speaks HTTP/1.1 only.
    const ContextPtr context =
        MakeServerContext(std::make_shared<SiteCertificates>(opening.authority), {"http/1.1"});
    LoopbackTlsServer server(context.get(), "127.0.0.1", kAnswer);
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());

    const std::string before = Load("https://localhost:" + port + "/");
    EXPECT_EQ(before.find(kMarker), std::string::npos) << "loaded before trusting:\n" << before;
    EXPECT_GT(server.FailedHandshakes(), 0);

    const TrustReport trusted = TrustLocalHttps(places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    for (const std::string host : {"localhost", "app.localhost", "127.0.0.1"})
    {
        const std::string page = Load("https://" + host + ":" + port + "/");
        EXPECT_NE(page.find(kMarker), std::string::npos) << host << " not loaded:\n" << page;
        EXPECT_NE(page.find("secure context: true"), std::string::npos) << host << ":\n" << page;
    }
    EXPECT_GE(server.Answered(), 3);

    const TrustReport untrusted = UntrustLocalHttps(places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    const int failedBefore = server.FailedHandshakes();
    const std::string after = Load("https://localhost:" + port + "/");
    EXPECT_EQ(after.find(kMarker), std::string::npos) << "loaded after untrusting:\n" << after;
    EXPECT_GT(server.FailedHandshakes(), failedBefore);
}
