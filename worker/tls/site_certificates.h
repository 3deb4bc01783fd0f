#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tls/local_authority.h"
#include "tls/openssl_handles.h"
#include "tls/served_names.h"

// A server certificate for one served name, with its key.
struct SiteCertificate
{
    ServedName name;
    CertificatePtr certificate;
    KeyPtr key;
};

// Server certificates issued by the local authority on first demand, one
// per served name, each naming exactly that name, and kept for reuse while
// the program runs. Many handshakes may ask at once.
//
// They share one server key, made when this object is and never written
// anywhere: a new name then costs one signature, and no further secret is
// kept on disk. Issuing takes well under a millisecond, so keeping
// certificates on disk would not make a start any faster.
class SiteCertificates
{
public:
    using Clock = std::function<std::time_t()>;

    // Throws std::runtime_error when no server key can be made.
    explicit SiteCertificates(
        std::shared_ptr<const LocalAuthority> authority,
        Clock clock = [] { return std::time(nullptr); });
    SiteCertificates(const SiteCertificates&) = delete;
    SiteCertificates& operator=(const SiteCertificates&) = delete;

    // The certificate for what a client asked for (its SNI): the name's own
    // when it is served, otherwise localhost's. A kept certificate close to
    // its end is replaced. Throws std::runtime_error when OpenSSL cannot
    // issue one.
    std::shared_ptr<const SiteCertificate> CertificateFor(std::string_view asked);
    std::shared_ptr<const SiteCertificate> CertificateFor(const ServedName& name);

    const LocalAuthority& Authority() const { return *m_authority; }

private:
    struct Kept
    {
        std::shared_ptr<const SiteCertificate> site;
        std::time_t renewAt = 0;
        std::size_t lastUse = 0;
    };

    void ForgetLeastUsed();

    const std::shared_ptr<const LocalAuthority> m_authority;
    const Clock m_clock;
    const KeyPtr m_serverKey;
    // Guards m_kept and m_uses.
    std::mutex m_lock;
    // By served name's text.
    std::map<std::string, Kept> m_kept;
    std::size_t m_uses = 0;
};

// At most this many certificates are kept: clients may ask for any number of
// names under .localhost, and each costs memory. The least recently used
// goes first.
constexpr std::size_t kMaxKeptCertificates = 256;
// A kept certificate is replaced this long before its end, so that none
// expires while a connection is being set up.
constexpr std::time_t kRenewBeforeEnd = 24 * 60 * 60;
