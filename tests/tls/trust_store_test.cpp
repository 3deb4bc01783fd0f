// Trusting and untrusting the local authority in real NSS databases (with
// certutil) and in a system store built by update-ca-certificates in a
// folder of the test's own.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include "tls/certificate_builder.h"
#include "tls/local_authority.h"
#include "tls/openssl_handles.h"
#include "tls/private_files.h"
#include "tls/run_command.h"
#include "tls/trust_store.h"
#include "tls_test_support.h"

namespace
{
const char* const kOwner = "tester@testhost";

bool MakeFolder(const std::string& path)
{
    std::string error;
    return MakeFolders(path, 0700, error);
}

// A browser's database made as the browser makes it.
void MakeDatabase(const std::string& folder)
{
    ASSERT_TRUE(MakeFolder(folder)) << folder;
    const CommandOutcome made = RunCommand(
        {"certutil", "-N", "-d", "sql:" + folder, "--empty-password"}, CommandSearchPath());
    ASSERT_TRUE(made.succeeded) << made.output;
}

// The PEM text of the certificate stored as `nickname` in the database in
// `folder`; "" when there is none.
std::string Stored(const std::string& folder, const std::string& nickname)
{
    const CommandOutcome listed = RunCommand(
        {"certutil", "-L", "-d", "sql:" + folder, "-n", nickname, "-a"}, CommandSearchPath());
    return listed.succeeded ? listed.output : std::string();
}

// certutil's list of the database in `folder`: a nickname and trust flags a
// line.
std::string Listing(const std::string& folder)
{
    return RunCommand({"certutil", "-L", "-d", "sql:" + folder}, CommandSearchPath()).output;
}

// PEM texts compared without the line ends certutil may add.
std::string Plain(std::string pem)
{
    std::string plain;
    for (char c : pem)
        if (c != '\n' && c != '\r')
            plain += c;
    return plain;
}

const TrustStep* StepAt(const TrustReport& report, const std::string& placeStart)
{
    for (const TrustStep& step : report.steps)
        if (step.place.compare(0, placeStart.size(), placeStart) == 0)
            return &step;
    return nullptr;
}

class TrustStoreTest : public ::testing::Test
{
protected:
    TrustStoreTest()
    {
        m_places.authorityFolder = m_home.AuthorityFolder();
        m_places.home = m_home.Path();
        m_places.searchPath = CommandSearchPath();
        m_places.owner = kOwner;
    }

    std::string ChromiumDatabase() const { return m_home.Path() + "/.pki/nssdb"; }
    std::string AuthorityPem() const { return ReadWholeFile(m_home.AuthorityFolder() + "/ca.crt"); }

    FreshHome m_home;
    TrustPlaces m_places;
};
} // namespace

TEST_F(TrustStoreTest, TrustMakesChromiumsDatabaseAndUntrustEmptiesIt)
{
    const TrustReport trusted = TrustLocalHttps(m_places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    EXPECT_EQ(ModeOf(ChromiumDatabase()), 0700);
    const std::string nickname = TrustNickname(kOwner);
    EXPECT_EQ(Plain(Stored(ChromiumDatabase(), nickname)), Plain(AuthorityPem()));
    EXPECT_NE(Listing(ChromiumDatabase()).find("C,,"), std::string::npos)
        << Listing(ChromiumDatabase());

    const std::string text = trusted.Text();
    for (const std::string& said :
         {"[done] Local certificate authority (" + m_home.AuthorityFolder() + "): made",
          "[done] Chromium and Chrome (" + ChromiumDatabase() + "): trusted as \"" + nickname +
              "\" (in a database made for it)",
          std::string("[skipped] System store: only root may change it")})
        EXPECT_NE(text.find(said), std::string::npos) << "no \"" << said << "\" in:\n" << text;

    const TrustReport untrusted = UntrustLocalHttps(m_places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    EXPECT_EQ(Stored(ChromiumDatabase(), nickname), "");
    EXPECT_NE(untrusted.Text().find("removed 1 copy"), std::string::npos) << untrusted.Text();

    const TrustReport again = UntrustLocalHttps(m_places);
    EXPECT_TRUE(again.Succeeded()) << again.Text();
    EXPECT_NE(again.Text().find("was not trusted there"), std::string::npos) << again.Text();
}

TEST_F(TrustStoreTest, UntrustRemovesOursAndNothingElse)
{
    MakeDatabase(ChromiumDatabase());
    // Another program's authority, and ours from another machine (NSS
    // stores certificates with one subject under one name, so each has a
    // subject of its own).
    const struct
    {
        std::string nickname;
        std::vector<std::pair<std::string, std::string>> subject;
    } others[] = {
        {"Some other authority", {{"CN", "Some other authority"}}},
        {TrustNickname("tester@otherhost"),
         {{"O", "Quorvel+"}, {"OU", "tester@otherhost"}, {"CN", "Quorvel+ local authority"}}},
    };
    std::vector<std::string> otherFiles;
    for (const auto& other : others)
    {
        std::string error;
        const KeyPtr key = MakeKey(error);
        ASSERT_TRUE(key) << error;
        CertificatePlan plan;
        plan.subject = other.subject;
        plan.notBefore = std::time(nullptr);
        plan.notAfter = plan.notBefore + 24 * 60 * 60;
        plan.extensions = {{NID_basic_constraints, "critical,CA:TRUE"}};
        const CertificatePtr certificate =
            BuildCertificate(plan, key.get(), nullptr, key.get(), error);
        ASSERT_TRUE(certificate) << error;
        otherFiles.push_back(m_home.Path() + "/other" + std::to_string(otherFiles.size()) + ".crt");
        WriteWholeFile(otherFiles.back(), CertificatePem(certificate.get()));
        const CommandOutcome added =
            RunCommand({"certutil", "-A", "-d", "sql:" + ChromiumDatabase(), "-n", other.nickname,
                        "-t", "C,,", "-i", otherFiles.back()},
                       CommandSearchPath());
        ASSERT_TRUE(added.succeeded) << added.output;
    }

    ASSERT_TRUE(TrustLocalHttps(m_places).Succeeded());
    ASSERT_NE(Stored(ChromiumDatabase(), TrustNickname(kOwner)), "");
    ASSERT_TRUE(UntrustLocalHttps(m_places).Succeeded());
    EXPECT_EQ(Stored(ChromiumDatabase(), TrustNickname(kOwner)), "");
    for (std::size_t i = 0; i < otherFiles.size(); ++i)
        EXPECT_EQ(Plain(Stored(ChromiumDatabase(), others[i].nickname)),
                  Plain(ReadWholeFile(otherFiles[i])))
            << others[i].nickname;
}

TEST_F(TrustStoreTest, TrustingAgainKeepsOneCopyOfTheCurrentAuthority)
{
    ASSERT_TRUE(TrustLocalHttps(m_places).Succeeded());
    ASSERT_TRUE(TrustLocalHttps(m_places).Succeeded());
    // A new authority (the old one moved away) replaces the old copy.
    ASSERT_EQ(rename(m_home.AuthorityFolder().c_str(), (m_home.Path() + "/old-authority").c_str()),
              0);
    const TrustReport report = TrustLocalHttps(m_places);
    ASSERT_TRUE(report.Succeeded()) << report.Text();
    EXPECT_EQ(Plain(Stored(ChromiumDatabase(), TrustNickname(kOwner))), Plain(AuthorityPem()));

    const std::string listing = Listing(ChromiumDatabase());
    std::size_t copies = 0;
    for (std::size_t at = listing.find(TrustNickname(kOwner)); at != std::string::npos;
         at = listing.find(TrustNickname(kOwner), at + 1))
        ++copies;
    EXPECT_EQ(copies, 1u) << listing;
}

TEST_F(TrustStoreTest, EveryBrowserDatabaseThatExistsIsChanged)
{
    const std::string home = m_home.Path();
    const struct
    {
        const char* place;
        std::string folder;
    } databases[] = {
        {"Chromium (snap)", home + "/snap/chromium/current/.pki/nssdb"},
        {"Firefox profile abc.default-esr", home + "/.mozilla/firefox/abc.default-esr"},
        {"Firefox profile def.work", home + "/.mozilla/firefox/def.work"},
        {"Firefox (snap) profile ghi.default",
         home + "/snap/firefox/common/.mozilla/firefox/ghi.default"},
    };
    for (const auto& database : databases)
        MakeDatabase(database.folder);
    // Not a profile: holds no database.
    ASSERT_TRUE(MakeFolder(home + "/.mozilla/firefox/Crash Reports"));

    const TrustReport trusted = TrustLocalHttps(m_places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    for (const auto& database : databases)
    {
        const TrustStep* step = StepAt(trusted, database.place);
        ASSERT_NE(step, nullptr) << database.place << " missing from:\n" << trusted.Text();
        EXPECT_EQ(step->place, std::string(database.place) + " (" + database.folder + ")");
        EXPECT_EQ(Plain(Stored(database.folder, TrustNickname(kOwner))), Plain(AuthorityPem()))
            << database.place;
    }
    EXPECT_EQ(trusted.Text().find("Crash Reports"), std::string::npos) << trusted.Text();

    const TrustReport untrusted = UntrustLocalHttps(m_places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    for (const auto& database : databases)
        EXPECT_EQ(Stored(database.folder, TrustNickname(kOwner)), "") << database.place;
}

TEST_F(TrustStoreTest, WithoutCertutilTheReportNamesThePackage)
{
    MakeDatabase(ChromiumDatabase());
    MakeDatabase(m_home.Path() + "/.mozilla/firefox/abc.default");
    TempFolder emptyFolder;
    m_places.searchPath = emptyFolder.Path();

    for (const TrustReport& report : {TrustLocalHttps(m_places), UntrustLocalHttps(m_places)})
    {
        EXPECT_FALSE(report.Succeeded()) << report.Text();
        for (const char* place : {"Chromium and Chrome", "Firefox profile abc.default"})
        {
            const TrustStep* step = StepAt(report, place);
            ASSERT_NE(step, nullptr) << place << " missing from:\n" << report.Text();
            EXPECT_EQ(step->outcome, TrustStep::Outcome::Failed) << report.Text();
            EXPECT_NE(step->detail.find("install the package libnss3-tools"), std::string::npos)
                << step->detail;
        }
    }
    // The authority itself does not need certutil.
    EXPECT_NE(AuthorityPem(), "");
}

TEST_F(TrustStoreTest, BrokenAuthorityIsReportedAndNothingTrusted)
{
    ASSERT_TRUE(LocalAuthority::Open(m_home.AuthorityFolder()).authority);
    WriteWholeFile(m_home.AuthorityFolder() + "/ca.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    const TrustReport report = TrustLocalHttps(m_places);
    EXPECT_FALSE(report.Succeeded());
    ASSERT_EQ(report.steps.size(), 1u) << report.Text();
    EXPECT_NE(report.steps[0].detail.find("holds no readable private key"), std::string::npos)
        << report.Text();
    EXPECT_EQ(ModeOf(ChromiumDatabase()), -1);
}

TEST_F(TrustStoreTest, SystemStoreGetsOurFileAndLosesItAgain)
{
    // update-ca-certificates working on folders of the test's own.
    TempFolder system;
    const std::string local = system.Path() + "/local";
    const std::string etc = system.Path() + "/etc";
    for (const std::string& folder :
         {local, etc, system.Path() + "/hooks", system.Path() + "/share"})
        ASSERT_TRUE(MakeFolder(folder));
    // The system's own authorities: the store is never empty.
    FreshHome systemAuthority;
    const AuthorityOpening opening = LocalAuthority::Open(systemAuthority.AuthorityFolder());
    ASSERT_TRUE(opening.authority) << opening.message;
    const std::string systemPem = ReadWholeFile(opening.authority->CertificateFile());
    ASSERT_TRUE(MakeFolder(system.Path() + "/share/vendor"));
    WriteWholeFile(system.Path() + "/share/vendor/System_Root.crt", systemPem);
    const std::string configuration =
        system.Write("ca-certificates.conf", "vendor/System_Root.crt\n");
    m_places.systemFolder = local;
    m_places.systemUpdate = {"update-ca-certificates",
                             "--localcertsdir",
                             local,
                             "--etccertsdir",
                             etc,
                             "--certsconf",
                             configuration,
                             "--hooksdir",
                             system.Path() + "/hooks",
                             "--certsdir",
                             system.Path() + "/share"};
    const std::string file = local + "/" + SystemStoreFileName(kOwner);
    EXPECT_EQ(SystemStoreFileName(kOwner), "quorvelplus-tester-testhost.crt");

    const TrustReport trusted = TrustLocalHttps(m_places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    EXPECT_EQ(ReadWholeFile(file), AuthorityPem());
    EXPECT_EQ(ModeOf(file), 0644);
    EXPECT_NE(ReadWholeFile(etc + "/ca-certificates.crt").find(AuthorityPem()), std::string::npos);
    const TrustStep* added = StepAt(trusted, "System store");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->outcome, TrustStep::Outcome::Done);

    const TrustReport untrusted = UntrustLocalHttps(m_places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    EXPECT_EQ(ModeOf(file), -1);
    EXPECT_EQ(ReadWholeFile(etc + "/ca-certificates.crt").find(AuthorityPem()), std::string::npos);
    EXPECT_NE(ReadWholeFile(etc + "/ca-certificates.crt").find(systemPem), std::string::npos);
    // No link is left pointing at the removed file.
    const CommandOutcome dangling = RunCommand({"find", etc, "-xtype", "l"}, CommandSearchPath());
    EXPECT_EQ(dangling.output, "");
}

TEST_F(TrustStoreTest, FailedSystemStoreRebuildIsReported)
{
    TempFolder system;
    m_places.systemFolder = system.Path() + "/local";
    m_places.systemUpdate = {"false"};
    const TrustReport report = TrustLocalHttps(m_places);
    EXPECT_FALSE(report.Succeeded());
    const TrustStep* step = StepAt(report, "System store");
    ASSERT_NE(step, nullptr) << report.Text();
    EXPECT_EQ(step->outcome, TrustStep::Outcome::Failed);
    EXPECT_NE(step->detail.find("the store was not rebuilt: false exited with status 1"),
              std::string::npos)
        << step->detail;
}
