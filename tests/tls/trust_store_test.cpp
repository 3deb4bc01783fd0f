// Trusting and untrusting the local authority in real NSS databases (with
// certutil) and in a system store built by update-ca-certificates in a
// folder of the test's own.

#include <pwd.h>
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

// update-ca-certificates working on folders of a test's own, holding one
// authority of the system's own, so that the store is never empty.
class TestSystemStore
{
public:
    void Build()
    {
        for (const std::string& folder : {Local(), Etc(), m_root.Path() + "/hooks", Share()})
            ASSERT_TRUE(MakeFolder(folder));
        FreshHome systemAuthority;
        const AuthorityOpening opening = LocalAuthority::Open(systemAuthority.AuthorityFolder());
        ASSERT_TRUE(opening.authority) << opening.message;
        m_systemPem = ReadWholeFile(opening.authority->CertificateFile());
        ASSERT_TRUE(MakeFolder(Share() + "/vendor"));
        WriteWholeFile(Share() + "/vendor/System_Root.crt", m_systemPem);
        m_configuration = m_root.Write("ca-certificates.conf", "vendor/System_Root.crt\n");
    }

    // Makes `places` change this store.
    void Use(TrustPlaces& places) const
    {
        places.systemFolder = Local();
        places.systemUpdate = {"update-ca-certificates",
                               "--localcertsdir",
                               Local(),
                               "--etccertsdir",
                               Etc(),
                               "--certsconf",
                               m_configuration,
                               "--hooksdir",
                               m_root.Path() + "/hooks",
                               "--certsdir",
                               Share()};
    }

    std::string Local() const { return m_root.Path() + "/local"; }
    std::string Etc() const { return m_root.Path() + "/etc"; }
    // The bundle programs read.
    std::string Bundle() const { return ReadWholeFile(Etc() + "/ca-certificates.crt"); }
    const std::string& SystemPem() const { return m_systemPem; }

private:
    std::string Share() const { return m_root.Path() + "/share"; }

    TempFolder m_root;
    std::string m_systemPem;
    std::string m_configuration;
};

TEST_F(TrustStoreTest, SystemStoreGetsOurFileAndLosesItAgain)
{
    TestSystemStore system;
    ASSERT_NO_FATAL_FAILURE(system.Build());
    system.Use(m_places);
    const std::string file = system.Local() + "/" + SystemStoreFileName(kOwner);
    EXPECT_EQ(SystemStoreFileName(kOwner), "quorvelplus-tester-testhost.crt");

    const TrustReport trusted = TrustLocalHttps(m_places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    EXPECT_EQ(ReadWholeFile(file), AuthorityPem());
    EXPECT_EQ(ModeOf(file), 0644);
    EXPECT_NE(system.Bundle().find(AuthorityPem()), std::string::npos);
    const TrustStep* added = StepAt(trusted, "System store");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->outcome, TrustStep::Outcome::Done);

    const TrustReport untrusted = UntrustLocalHttps(m_places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    EXPECT_EQ(ModeOf(file), -1);
    EXPECT_EQ(system.Bundle().find(AuthorityPem()), std::string::npos);
    EXPECT_NE(system.Bundle().find(system.SystemPem()), std::string::npos);
    // No link is left pointing at the removed file.
    const CommandOutcome dangling =
        RunCommand({"find", system.Etc(), "-xtype", "l"}, CommandSearchPath());
    EXPECT_EQ(dangling.output, "");
}

TEST_F(TrustStoreTest, RootActingForAUserTrustsThatUsersAuthorityAndLeavesTheirHomeAlone)
{
    TestSystemStore system;
    ASSERT_NO_FATAL_FAILURE(system.Build());
    system.Use(m_places);
    m_places.actingFor = "tester";
    const std::string file = system.Local() + "/" + SystemStoreFileName(kOwner);

    // The user's own run has not made an authority yet: root makes none for
    // them, and changes nothing.
    const TrustReport early = TrustLocalHttps(m_places);
    EXPECT_FALSE(early.Succeeded());
    ASSERT_EQ(early.steps.size(), 1u) << early.Text();
    EXPECT_EQ(early.Text(), "[failed] Local certificate authority of tester (" +
                                m_home.AuthorityFolder() +
                                "): none that can be read: run quorvelplus --trust as tester "
                                "(without sudo) first, then this again\n");
    EXPECT_EQ(ModeOf(m_home.AuthorityFolder()), -1);
    EXPECT_EQ(ModeOf(file), -1);

    const AuthorityOpening own = LocalAuthority::Open(m_home.AuthorityFolder());
    ASSERT_TRUE(own.authority) << own.message;
    const std::string keyBefore = ReadWholeFile(m_home.AuthorityFolder() + "/ca.key");
    const TrustReport trusted = TrustLocalHttps(m_places);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Text();
    EXPECT_EQ(trusted.Text(),
              "[done] Local certificate authority of tester (" + m_home.AuthorityFolder() +
                  "): in use\n"
                  "[skipped] Browsers of tester: left to tester: what root made in their home "
                  "would be root's (run quorvelplus --trust as tester, without sudo)\n"
                  "[done] System store (" +
                  system.Local() + "): added as " + SystemStoreFileName(kOwner) +
                  " (curl, PHP and other programs read it)\n");
    EXPECT_EQ(ReadWholeFile(file), AuthorityPem());
    EXPECT_NE(system.Bundle().find(AuthorityPem()), std::string::npos);
    EXPECT_EQ(ModeOf(ChromiumDatabase()), -1) << "a database made in the user's home";
    EXPECT_EQ(ReadWholeFile(m_home.AuthorityFolder() + "/ca.key"), keyBefore);

    const TrustReport untrusted = UntrustLocalHttps(m_places);
    ASSERT_TRUE(untrusted.Succeeded()) << untrusted.Text();
    EXPECT_EQ(ModeOf(file), -1);
    EXPECT_EQ(system.Bundle().find(AuthorityPem()), std::string::npos);
    const TrustStep* browsers = StepAt(untrusted, "Browsers of tester");
    ASSERT_NE(browsers, nullptr) << untrusted.Text();
    EXPECT_EQ(browsers->outcome, TrustStep::Outcome::Skipped);
}

TEST(TrustPlaces, RootStartedThroughSudoActsForTheUserWhoStartedIt)
{
    const char* const kVariable = "SUDO_UID";
    const char* const before = std::getenv(kVariable);
    const std::string kept = before != nullptr ? before : "";
    passwd* const nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string nobodyHome = nobody->pw_dir;
    const std::string nobodyId = std::to_string(nobody->pw_uid);
    const bool root = geteuid() == 0;
    struct Case
    {
        const char* name;
        const char* sudoUid; // null: not set
        bool actsForNobody;
    };
    const Case cases[] = {
        {"not started through sudo", nullptr, false},
        {"started by nobody", nobodyId.c_str(), root},
        {"started by root", "0", false},
        {"not a number", "65534x", false},
        {"no such user", "4000000000", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.sudoUid != nullptr)
            setenv(kVariable, c.sudoUid, 1);
        else
            unsetenv(kVariable);
        const TrustPlaces places = TrustPlaces::OfThisUser();
        EXPECT_EQ(places.systemFolder.empty(), !root);
        if (c.actsForNobody)
        {
            EXPECT_EQ(places.actingFor, "nobody");
            EXPECT_EQ(places.home, nobodyHome);
            EXPECT_EQ(places.owner, AuthorityOwnerNamed("nobody"));
            EXPECT_EQ(places.authorityFolder, AuthorityFolderUnder(nobodyHome));
        }
        else
        {
            EXPECT_EQ(places.actingFor, "");
            EXPECT_EQ(places.owner, AuthorityOwner());
            EXPECT_EQ(places.authorityFolder, DefaultAuthorityFolder());
        }
    }
    if (before != nullptr)
        setenv(kVariable, kept.c_str(), 1);
    else
        unsetenv(kVariable);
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
