/*
 * Keeps this user's certificate authority for local HTTPS in a folder and issues server
 * certificates from it. Open creates and locks the folder, then makes a new authority through Make
 * when neither file is there, loads and checks the kept pair, or replaces it through Make when it
 * has expired. Any other state comes back Broken with a message, and the files are left as they
 * are. Make and Issue both describe their certificate as a CertificatePlan for BuildCertificate:
 * Make signs with the authority's own new key, and Issue signs with the kept key and certificate.
 */
#include "tls/local_authority.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include "tls/certificate_builder.h"
#include "tls/private_files.h"

namespace
{
// Organisation entry of every certificate made here, and the start of the authority's common name.
constexpr const char* kProgram = "Quorvel+";

// Permitted: localhost and the names under it, 127.0.0.0/8 and ::1.
constexpr const char* kNameConstraints = "critical,"
                                         "permitted;DNS:localhost,"
                                         "permitted;DNS:.localhost,"
                                         "permitted;IP:127.0.0.0/255.0.0.0,"
                                         "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// ReplaceFileIn applies these modes with fchmod, so the umask cannot narrow them. Only the
// certificate is readable by others, since it holds nothing secret.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kCertificateMode = 0644;

// This process's user in the user database (getpwuid_r: callers may be on
// any thread).
struct UserEntry
{
    // When getpwuid_r finds no entry, fails, or the record does not fit in `text`, `entry` stays
    // null; every caller checks it before use.
    UserEntry() { getpwuid_r(geteuid(), &record, text, sizeof text, &entry); }

    passwd record{};
    char text[4096];
    passwd* entry = nullptr;
};

// The UTC calendar day as YYYY-MM-DD, for messages: a time of 0 gives 1970-01-01. Ten characters
// fit easily in 32.
std::string Day(std::time_t when)
{
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The other fields keep their defaults, so the opening is Broken with a null authority.
AuthorityOpening Broken(const std::string& folder, const std::string& reason)
{
    AuthorityOpening opening;
    opening.message = "The local certificate authority in " + folder + " cannot be used: " + reason;
    return opening;
}

// What to do about a kept authority that cannot be used.
std::string MoveAwayAdvice(const std::string& folder)
{
    return "; move the folder " + folder +
           " away (browsers that trusted it should then untrust it) and a new authority is made";
}

// True when `name` exists in `folder`, or cannot be looked at (reading it
// then says why).
bool Present(int folder, const char* name)
{
    struct stat status;
    // With AT_SYMLINK_NOFOLLOW, a link whose target is gone still counts as present. The folder
    // then comes back Broken instead of having a new file written over that name.
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Empty when the key file is this user's own regular file that no one else
// may read; otherwise what is wrong with it.
std::string KeyFileProblem(int folder, const std::string& path)
{
    struct stat status;
    // Looks at the link itself, not its target, so a link is rejected as not a plain file. `path`
    // serves only the messages.
    if (fstatat(folder, LocalAuthority::kKeyFile, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return path + " is not a plain file";
    if (status.st_uid != geteuid())
        return path + " belongs to another user";
    // 077 keeps the group and other bits: mode 0640 leaves 040, so the key is refused and the
    // message shows 0640.
    if ((status.st_mode & 077) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return path + " can be read by other users (mode " + mode +
               "): make it private (chmod 600 " + path + ") if no one else can have copied it";
    }
    return std::string();
}
} // namespace

std::string HomeFolder()
{
    // $HOME counts only when it is absolute; otherwise the user database is asked, and "/" is the
    // last resort.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    const UserEntry user;
    return user.entry != nullptr && user.entry->pw_dir != nullptr ? user.entry->pw_dir : "/";
}

std::string DefaultAuthorityFolder()
{
    return AuthorityFolderUnder(HomeFolder());
}

std::string AuthorityFolderUnder(const std::string& home)
{
    // An absolute XDG_DATA_HOME wins, and `home` is then ignored entirely.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/quorvelplus";
    return home + "/.local/share/quorvelplus";
}

std::string AuthorityOwner()
{
    const UserEntry user;
    // Without a name in the user database, the numeric id stands in, as "uid 1000".
    return AuthorityOwnerNamed(user.entry != nullptr && user.entry->pw_name != nullptr
                                   ? user.entry->pw_name
                                   : "uid " + std::to_string(geteuid()));
}

std::string AuthorityOwnerNamed(const std::string& name)
{
    // The buffer starts zeroed and gethostname gets one byte less, so the name keeps a terminator
    // even when it is cut short without one.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "localhost");
    return name + "@" + host;
}

// Private: only Make and Open construct an authority, after its key and certificate have been
// checked or written. `expiry` caps the certificates it issues.
LocalAuthority::LocalAuthority(std::string folder, KeyPtr key, CertificatePtr certificate,
                               std::time_t expiry)
    : m_folder(std::move(folder)), m_key(std::move(key)), m_certificate(std::move(certificate)),
      m_expiry(expiry)
{
}

AuthorityOpening LocalAuthority::Make(const std::string& folder, int descriptor, std::time_t now)
{
    std::string error;
    // Self-signed: the new key is both subject key and signer, and with a null issuer
    // BuildCertificate takes the issuer name from the certificate itself.
    KeyPtr key = MakeKey(error);
    if (!key)
        return Broken(folder, error);
    CertificatePlan plan;
    plan.subject = {{"O", kProgram},
                    {"OU", AuthorityOwner()},
                    {"CN", std::string(kProgram) + " local authority"}};
    // Ten years are counted from `now`, not from the backdated start. The same notAfter becomes
    // the authority's expiry without being read back.
    plan.notBefore = now - kBackdating;
    plan.notAfter = now + kAuthorityLifetime;
    // pathlen:0 lets it sign server certificates but no further authority, and the name
    // constraints limit what it can vouch for.
    plan.extensions = {
        {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_name_constraints, kNameConstraints},
    };
    CertificatePtr certificate = BuildCertificate(plan, key.get(), nullptr, key.get(), error);
    if (!certificate)
        return Broken(folder, error);
    const std::string keyText = PrivateKeyPem(key.get());
    const std::string certificateText = CertificatePem(certificate.get());
    // Either PEM writer returns empty text on failure, and nothing has been written to disk yet.
    if (keyText.empty() || certificateText.empty())
        return Broken(folder, "cannot write the key or certificate: " + TakeOpenSslErrors());
    // The key first: a certificate on disk always has its key beside it.
    if (!ReplaceFileIn(descriptor, kKeyFile, keyText, kKeyMode, error) ||
        !ReplaceFileIn(descriptor, kCertificateFile, certificateText, kCertificateMode, error))
        return Broken(folder, error);
    AuthorityOpening made;
    made.state = AuthorityState::Made;
    made.authority.reset(
        new LocalAuthority(folder, std::move(key), std::move(certificate), plan.notAfter));
    return made;
}

AuthorityOpening LocalAuthority::Open(const std::string& folder, std::time_t now)
{
    std::string error;
    // MakeFolders ignores a folder that already exists, so a kept folder keeps its mode.
    if (!MakeFolders(folder, kPrivateFolderMode, error))
        return Broken(folder, error);
    // The lock lasts until `locked` is destroyed on return, and that covers Make's writes. A
    // second process opening the same folder waits in flock, then finds the finished pair and
    // opens it.
    LockedFolder locked(folder, error);
    if (locked.Descriptor() < 0)
        return Broken(folder, error);
    const int descriptor = locked.Descriptor();
    const std::string keyPath = folder + "/" + kKeyFile;
    const std::string certificatePath = folder + "/" + kCertificateFile;

    // Both missing means a first start. Exactly one missing is never repaired, since a lone
    // certificate may already be trusted by browsers.
    const bool hasKey = Present(descriptor, kKeyFile);
    const bool hasCertificate = Present(descriptor, kCertificateFile);
    if (!hasKey && !hasCertificate)
        return Make(folder, descriptor, now);
    if (!hasKey)
        return Broken(folder, keyPath + " is missing" + MoveAwayAdvice(folder));
    if (!hasCertificate)
        return Broken(folder, certificatePath + " is missing" + MoveAwayAdvice(folder));
    // The key's ownership and mode are checked before it is read, so a key others could read is
    // refused, never loaded.
    const std::string problem = KeyFileProblem(descriptor, keyPath);
    if (!problem.empty())
        return Broken(folder, problem + MoveAwayAdvice(folder));
    std::string keyText;
    std::string certificateText;
    if (!ReadFileIn(descriptor, kKeyFile, keyText, error) ||
        !ReadFileIn(descriptor, kCertificateFile, certificateText, error))
        return Broken(folder, error);
    KeyPtr key = PrivateKeyFromPem(keyText);
    CertificatePtr certificate = CertificateFromPem(certificateText);
    // Clears the parse errors from OpenSSL's queue so they do not show up in the message of a
    // later, unrelated failure.
    TakeOpenSslErrors();
    if (!key)
        return Broken(folder, keyPath + " holds no readable private key (cut short or damaged)" +
                                  MoveAwayAdvice(folder));
    if (!certificate)
        return Broken(folder, certificatePath +
                                  " holds no readable certificate (cut short or damaged)" +
                                  MoveAwayAdvice(folder));
    // X509_check_ca returns 0 for a certificate that is no authority; every positive value is some
    // kind of authority.
    if (X509_check_ca(certificate.get()) < 1)
        return Broken(folder, certificatePath + " is not a certificate authority's" +
                                  MoveAwayAdvice(folder));
    // Compares the public key in the certificate with `key`, catching a pair where one file was
    // replaced without the other.
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
    {
        TakeOpenSslErrors();
        return Broken(folder,
                      keyPath + " is not the key of " + certificatePath + MoveAwayAdvice(folder));
    }

    // ValidUntil returns 0 when the date cannot be read. That is never after a real `now`, so such
    // a certificate is treated as expired and replaced.
    const std::time_t expiry = ValidUntil(certificate.get());
    if (expiry > now)
    {
        AuthorityOpening opened;
        opened.state = AuthorityState::Opened;
        opened.authority.reset(
            new LocalAuthority(folder, std::move(key), std::move(certificate), expiry));
        return opened;
    }
    // An expired authority vouches for nothing any more: replacing it loses
    // nothing, but browsers have to be told to trust the new one.
    AuthorityOpening renewed = Make(folder, descriptor, now);
    if (renewed.authority)
    {
        renewed.state = AuthorityState::Renewed;
        renewed.message =
            "The local certificate authority in " + folder + " expired on " + Day(expiry) +
            "; a new one was made: trust local HTTPS again for browsers to accept it.";
    }
    return renewed;
}

CertificatePtr LocalAuthority::Issue(const ServedName& name, EVP_PKEY* serverKey, std::time_t now,
                                     std::string& error) const
{
    CertificatePlan plan;
    // Only the organisation is named; the served name goes in the common name just for domains.
    plan.subject = {{"O", kProgram}};
    // Verifiers that still read the common name would check an address in
    // it against the authority's DNS constraints and refuse it: an address
    // is named in the alternative name alone.
    if (name.kind == ServedName::Kind::Domain)
        plan.subject.emplace_back("CN", name.text);
    plan.notBefore = now - kBackdating;
    // When the authority has 100 days left, the certificate lasts 100 days instead of 397.
    plan.notAfter = std::min(now + kIssuedLifetime, m_expiry);
    const std::string alternativeName =
        (name.kind == ServedName::Kind::Domain ? "DNS:" : "IP:") + name.text;
    plan.extensions = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, alternativeName},
    };
    // With a non-null issuer, BuildCertificate also adds the authority key identifier that points
    // at this authority.
    return BuildCertificate(plan, serverKey, m_certificate.get(), m_key.get(), error);
}
