// The local certificate authority: made once for the user and then reused,
// private on disk, vouching only for this machine's names, and never
// replaced when it is broken.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "tls/certificate_builder.h"
#include "tls/local_authority.h"
#include "tls_test_support.h"

namespace
{
// Builds paths from the class's own file-name constants, so the tests follow any change to those
// names.
std::string KeyFile(const std::string& folder)
{
    return folder + "/" + LocalAuthority::kKeyFile;
}

std::string CertificateFile(const std::string& folder)
{
    return folder + "/" + LocalAuthority::kCertificateFile;
}

// The subject's field `nid` of `certificate`.
std::string SubjectField(X509* certificate, int nid)
{
    // Zeroed so that the result is empty when the call writes nothing. A value longer than 255
    // bytes is cut to fit the buffer.
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), nid, text, sizeof text);
    return text;
}

// Restores an environment variable when the test ends.
class SavedVariable
{
public:
    // A null from getenv means the variable was unset. m_was keeps that apart from a variable set
    // to the empty string.
    explicit SavedVariable(const char* name) : m_name(name)
    {
        if (const char* value = std::getenv(name))
            m_value = value, m_was = true;
    }
    ~SavedVariable()
    {
        // Puts back the old value, or removes the variable if it was unset before.
        if (m_was)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_value;
    bool m_was = false;
};
} // namespace

TEST(LocalAuthorityTest, IsMadeOnFirstUseForTheUserAloneThenReused)
{
    FreshHome home;
    const std::string folder = home.AuthorityFolder();
    // Nothing may depend on the umask to keep the key private.
    const mode_t saved = umask(0);
    const AuthorityOpening made = LocalAuthority::Open(folder);
    umask(saved);
    ASSERT_EQ(made.state, AuthorityState::Made) << made.message;
    ASSERT_TRUE(made.authority);
    EXPECT_EQ(made.authority->CertificateFile(), CertificateFile(folder));
    // The intermediate .local folder that Open creates is private too.
    EXPECT_EQ(ModeOf(home.Path() + "/.local"), 0700);
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(KeyFile(folder)), 0600);
    EXPECT_EQ(ModeOf(CertificateFile(folder)), 0644);
    // The file on disk is exactly the PEM form of the certificate held in memory.
    EXPECT_EQ(CertificatePem(made.authority->Certificate()),
              ReadWholeFile(CertificateFile(folder)));

    // Saved before the second Open, so the checks below prove that reopening rewrites neither
    // file.
    const std::string key = ReadWholeFile(KeyFile(folder));
    const std::string certificate = ReadWholeFile(CertificateFile(folder));
    const AuthorityOpening again = LocalAuthority::Open(folder);
    ASSERT_EQ(again.state, AuthorityState::Opened) << again.message;
    EXPECT_EQ(ReadWholeFile(KeyFile(folder)), key);
    EXPECT_EQ(ReadWholeFile(CertificateFile(folder)), certificate);
    // X509_cmp returns 0 only for the same certificate.
    EXPECT_EQ(X509_cmp(again.authority->Certificate(), made.authority->Certificate()), 0);
}

TEST(LocalAuthorityTest, CertificateIsAnAuthorityForThisMachinesNamesOnly)
{
    FreshHome home;
    const std::time_t now = std::time(nullptr);
    // Passes now explicitly so that the validity period can be checked against the same instant.
    const AuthorityOpening opening = LocalAuthority::Open(home.AuthorityFolder(), now);
    ASSERT_TRUE(opening.authority) << opening.message;
    X509* certificate = opening.authority->Certificate();

    // X509_check_ca returns 1 for a CA, and a path length of 0 lets it sign end-entity
    // certificates but no intermediate CAs.
    EXPECT_EQ(X509_check_ca(certificate), 1);
    EXPECT_EQ(X509_get_pathlen(certificate), 0);
    // The key usage must be exactly certificate signing plus CRL signing, with no other bits.
    EXPECT_EQ(X509_get_key_usage(certificate),
              static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    // EXFLAG_SS marks a certificate whose issuer is its own subject, that is, a root.
    EXPECT_EQ(X509_get_extension_flags(certificate) & EXFLAG_SS, static_cast<uint32_t>(EXFLAG_SS));
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    char group[64] = {};
    EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
    // prime256v1 is OpenSSL's name for the P-256 curve.
    EXPECT_EQ(std::string(group), "prime256v1");

    // Starting the search at -1 looks from the first extension onward. A negative index means the
    // certificate has none.
    const int constraints = X509_get_ext_by_NID(certificate, NID_name_constraints, -1);
    ASSERT_GE(constraints, 0) << "no name constraints";
    // Marked critical, so a verifier that cannot apply name constraints must reject the chain
    // instead of ignoring them.
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate, constraints)), 1);

    EXPECT_EQ(SubjectField(certificate, NID_organizationalUnitName), AuthorityOwner());
    EXPECT_NE(SubjectField(certificate, NID_commonName).find("Quorvel+"), std::string::npos);

    const std::time_t end = ValidUntil(certificate);
    EXPECT_EQ(end, opening.authority->Expiry());
    // The bounds allow a span of about ten years with leap days, with a day of slack either way.
    EXPECT_GE(end - now, 3652 * kDay);
    EXPECT_LE(end - now, 3654 * kDay);
}

TEST(LocalAuthorityTest, DefaultFolderFollowsTheDataHome)
{
    // Both savers restore their variables when the test ends, even after a failed expectation.
    SavedVariable savedHome("HOME");
    SavedVariable savedData("XDG_DATA_HOME");
    const struct
    {
        const char* dataHome; // null: unset
        const char* expected;
    } cases[] = {
        {nullptr, "/home/ann/.local/share/quorvelplus"},
        {"/data/ann", "/data/ann/quorvelplus"},
        // Relative paths are to be ignored.
        {"relative/data", "/home/ann/.local/share/quorvelplus"},
    };
    // A fixed HOME makes every expected path absolute and known in advance.
    setenv("HOME", "/home/ann", 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)"));
        // The null case unsets the variable, which is not the same as setting it to the empty
        // string.
        if (c.dataHome != nullptr)
            setenv("XDG_DATA_HOME", c.dataHome, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(DefaultAuthorityFolder(), c.expected);
    }
}

TEST(LocalAuthorityTest, BrokenAuthorityIsReportedAndLeftAsItIs)
{
    // A second, valid authority supplies a well-formed key that does not match, for the wrong-key
    // case.
    FreshHome other;
    ASSERT_TRUE(LocalAuthority::Open(other.AuthorityFolder()).authority);
    const std::string otherKey = ReadWholeFile(KeyFile(other.AuthorityFolder()));

    const struct
    {
        const char* name;
        std::function<void(const std::string& folder)> damage;
        const char* reported;
    } cases[] = {
        {"truncated key",
         [](const std::string& folder) {
             const std::string key = ReadWholeFile(KeyFile(folder));
             // Keeps half of the key's bytes, so the PEM file is cut off in the middle.
             WriteWholeFile(KeyFile(folder), key.substr(0, key.size() / 2));
         },
         "holds no readable private key"},
        {"empty key", [](const std::string& folder) { WriteWholeFile(KeyFile(folder), ""); },
         "holds no readable private key"},
        {"another authority's key",
         [&otherKey](const std::string& folder) { WriteWholeFile(KeyFile(folder), otherKey); },
         "is not the key of"},
        {"damaged certificate",
         [](const std::string& folder) {
             std::string certificate = ReadWholeFile(CertificateFile(folder));
             // '*' is not a base64 character, so this breaks the PEM body while leaving its length
             // and markers as they were.
             certificate[certificate.size() / 2] = '*';
             WriteWholeFile(CertificateFile(folder), certificate);
         },
         "holds no readable certificate"},
        {"key readable by others",
         [](const std::string& folder) { chmod(KeyFile(folder).c_str(), 0644); },
         "can be read by other users (mode 0644)"},
        {"key is a link",
         [](const std::string& folder) {
             // Moves the key and points a link at it, so the bytes are unchanged and only the file
             // type differs.
             rename(KeyFile(folder).c_str(), (folder + "/elsewhere").c_str());
             symlink((folder + "/elsewhere").c_str(), KeyFile(folder).c_str());
         },
         "is not a plain file"},
        {"certificate missing",
         [](const std::string& folder) { unlink(CertificateFile(folder).c_str()); },
         "ca.crt is missing"},
        {"key missing", [](const std::string& folder) { unlink(KeyFile(folder).c_str()); },
         "ca.key is missing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new home for each case, so the damage from one case never reaches the next.
        FreshHome home;
        const std::string folder = home.AuthorityFolder();
        ASSERT_TRUE(LocalAuthority::Open(folder).authority);
        c.damage(folder);
        // Read after the damage, so the checks below prove that Open leaves the damaged files
        // exactly as it found them.
        const std::string keyBefore = ReadWholeFile(KeyFile(folder));
        const std::string certificateBefore = ReadWholeFile(CertificateFile(folder));

        const AuthorityOpening opening = LocalAuthority::Open(folder);
        EXPECT_EQ(opening.state, AuthorityState::Broken);
        EXPECT_FALSE(opening.authority);
        EXPECT_NE(opening.message.find(c.reported), std::string::npos)
            << opening.message;
        // The message must also name the folder, so the user knows where to look.
        EXPECT_NE(opening.message.find(folder), std::string::npos)
            << opening.message;
        EXPECT_EQ(ReadWholeFile(KeyFile(folder)), keyBefore);
        EXPECT_EQ(ReadWholeFile(CertificateFile(folder)), certificateBefore);
    }
}

TEST(LocalAuthorityTest, CertificateOfANonAuthorityIsRefused)
{
    FreshHome home;
    const std::string folder = home.AuthorityFolder();
    const AuthorityOpening opening = LocalAuthority::Open(folder);
    ASSERT_TRUE(opening.authority) << opening.message;
    // A server certificate for the authority's own key, in its place.
    const KeyPtr key = PrivateKeyFromPem(ReadWholeFile(KeyFile(folder)));
    std::string error;
    CertificatePtr leaf =
        opening.authority->Issue(LocalhostName(), key.get(), std::time(nullptr), error);
    ASSERT_TRUE(leaf) << error;
    WriteWholeFile(CertificateFile(folder), CertificatePem(leaf.get()));

    const AuthorityOpening refused = LocalAuthority::Open(folder);
    EXPECT_EQ(refused.state, AuthorityState::Broken);
    EXPECT_NE(refused.message.find("is not a certificate authority's"), std::string::npos)
        << refused.message;
}

TEST(LocalAuthorityTest, FolderThatCannotBeMadeIsReported)
{
    FreshHome home;
    // A file where a folder has to be: even root cannot make one there.
    WriteWholeFile(home.Path() + "/.local", "not a folder");
    // The error has to name .local/share, the first folder that cannot be made below the file.
    const AuthorityOpening opening = LocalAuthority::Open(home.AuthorityFolder());
    EXPECT_EQ(opening.state, AuthorityState::Broken);
    EXPECT_FALSE(opening.authority);
    EXPECT_NE(opening.message.find("cannot create the folder " + home.Path() + "/.local/share"),
              std::string::npos)
        << opening.message;
}

TEST(LocalAuthorityTest, ExpiredAuthorityIsRenewedAndSaysSo)
{
    FreshHome home;
    const std::string folder = home.AuthorityFolder();
    const std::time_t now = std::time(nullptr);
    const AuthorityOpening first = LocalAuthority::Open(folder, now);
    ASSERT_TRUE(first.authority) << first.message;
    const std::string oldKey = ReadWholeFile(KeyFile(folder));

    // Still valid the second before its end.
    const AuthorityOpening late = LocalAuthority::Open(folder, first.authority->Expiry() - 1);
    // One second before the expiry, the authority still opens unchanged.
    EXPECT_EQ(late.state, AuthorityState::Opened) << late.message;

    // One day past the expiry, the next Open has to renew.
    const std::time_t later = first.authority->Expiry() + kDay;
    const AuthorityOpening renewed = LocalAuthority::Open(folder, later);
    ASSERT_EQ(renewed.state, AuthorityState::Renewed) << renewed.message;
    ASSERT_TRUE(renewed.authority);
    EXPECT_NE(renewed.message.find("expired"), std::string::npos) << renewed.message;
    EXPECT_NE(renewed.message.find("trust local HTTPS again"), std::string::npos)
        << renewed.message;
    // Renewal replaces the key, and the new key file is private again.
    EXPECT_NE(ReadWholeFile(KeyFile(folder)), oldKey);
    EXPECT_EQ(ModeOf(KeyFile(folder)), 0600);
    // The new authority is valid past the instant at which it was renewed.
    EXPECT_GT(renewed.authority->Expiry(), later);
    // Opening again at the same instant finds the renewed authority on disk and reuses it.
    EXPECT_EQ(LocalAuthority::Open(folder, later).state, AuthorityState::Opened);
}
