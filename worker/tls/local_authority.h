#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "tls/openssl_handles.h"
#include "tls/served_names.h"

class LocalAuthority;

enum class AuthorityState
{
    Opened,  // the one kept in the folder
    Made,    // there was none: made now
    Renewed, // the kept one had expired: replaced by a new one
    Broken   // unusable, and left as it is
};

struct AuthorityOpening
{
    // Null when Broken.
    std::shared_ptr<const LocalAuthority> authority;
    AuthorityState state = AuthorityState::Broken;
    // For a person: what is wrong and what to do (Broken), or that the
    // authority is new and has to be trusted again (Renewed).
    std::string message;
};

// This user's certificate authority for local HTTPS: its key, readable by
// the user alone, and its self-signed certificate, which browsers are told
// to trust. It vouches only for the names of ServedName (the certificate's
// name constraints say so), so that even a stolen copy of its key can
// never impersonate another site.
class LocalAuthority
{
public:
    static constexpr const char* kKeyFile = "ca.key";
    static constexpr const char* kCertificateFile = "ca.crt";

    // Opens the authority kept in `folder`, making it (and the folder, for
    // the user alone) when there is none, and replacing it when it has
    // expired. One that is damaged, incomplete, unreadable or readable by
    // others is never replaced: it comes back Broken, with the reason.
    static AuthorityOpening Open(const std::string& folder, std::time_t now = std::time(nullptr));

    const std::string& Folder() const { return m_folder; }
    std::string CertificateFile() const { return m_folder + "/" + kCertificateFile; }
    X509* Certificate() const { return m_certificate.get(); }
    std::time_t Expiry() const { return m_expiry; }

    // A server certificate for exactly `name` and `serverKey`, valid from
    // shortly before `now` for kIssuedLifetime (never beyond this
    // authority's own end). Null with `error` when OpenSSL fails.
    CertificatePtr Issue(const ServedName& name, EVP_PKEY* serverKey, std::time_t now,
                         std::string& error) const;

private:
    LocalAuthority(std::string folder, KeyPtr key, CertificatePtr certificate, std::time_t expiry);
    // Makes a new authority and writes it into `folder`, open and locked as
    // `descriptor`.
    static AuthorityOpening Make(const std::string& folder, int descriptor, std::time_t now);

    const std::string m_folder;
    const KeyPtr m_key;
    const CertificatePtr m_certificate;
    const std::time_t m_expiry;
};

// Ten years: the authority is trusted once and then left alone.
constexpr std::time_t kAuthorityLifetime = 3653L * 24 * 60 * 60;
// 397 days, under the longest validity any browser accepts for a server
// certificate (398 days), whatever store its authority is in.
constexpr std::time_t kIssuedLifetime = 397L * 24 * 60 * 60;
// Certificates start an hour in the past, so that a client whose clock is a
// little behind this machine's still accepts them.
constexpr std::time_t kBackdating = 60 * 60;

// This user's home folder: $HOME, or the one the user database names.
std::string HomeFolder();

// The folder this user's authority is kept in: $XDG_DATA_HOME/quorvelplus,
// by default ~/.local/share/quorvelplus.
std::string DefaultAuthorityFolder();
// The same for the user whose home is `home`.
std::string AuthorityFolderUnder(const std::string& home);

// "user@machine": whose authority it is, in its certificate's subject and in
// the names its trusted copies are stored under.
std::string AuthorityOwner();
// The same for the user named `userName` on this machine.
std::string AuthorityOwnerNamed(const std::string& userName);
