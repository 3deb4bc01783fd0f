/*
 * Hands out server certificates by served name, signed by the local authority over one server key
 * made in the constructor, and keeps them in m_kept under m_lock. CertificateFor reuses a kept
 * certificate until its renewal time; otherwise it issues one, stores it and, when the map is
 * full, first evicts the least recently used entry.
 */
#include "tls/site_certificates.h"

#include <stdexcept>

#include "tls/certificate_builder.h"

namespace
{
KeyPtr MakeServerKey()
{
    std::string error;
    KeyPtr key = MakeKey(error);
    if (!key)
        throw std::runtime_error("cannot make the server key for local HTTPS: " + error);
    return key;
}
} // namespace

SiteCertificates::SiteCertificates(std::shared_ptr<const LocalAuthority> authority, Clock clock)
    : m_authority(std::move(authority)), m_clock(std::move(clock)), m_serverKey(MakeServerKey())
{
}

std::shared_ptr<const SiteCertificate> SiteCertificates::CertificateFor(std::string_view asked)
{
    return CertificateFor(NameToServe(asked));
}

std::shared_ptr<const SiteCertificate> SiteCertificates::CertificateFor(const ServedName& name)
{
    const std::time_t now = m_clock();
    std::lock_guard<std::mutex> guard(m_lock);
    // m_uses is a counter, not a clock: each lookup bumps it and stamps lastUse, so the smallest
    // lastUse marks the entry unused the longest.
    ++m_uses;
    auto found = m_kept.find(name.text);
    if (found != m_kept.end() && now < found->second.renewAt)
    {
        found->second.lastUse = m_uses;
        return found->second.site;
    }

    // Issued under the lock: a signature is quick, and many handshakes
    // asking for one new name at once then get one certificate.
    std::string error;
    auto site = std::make_shared<SiteCertificate>();
    site->name = name;
    site->certificate = m_authority->Issue(name, m_serverKey.get(), now, error);
    if (!site->certificate)
        throw std::runtime_error("cannot issue a certificate for " + name.text + ": " + error);
    site->key = ShareKey(m_serverKey.get());

    // Only a new name grows the map; renewing a kept name overwrites its own entry, so nothing is
    // evicted then.
    if (found == m_kept.end() && m_kept.size() >= kMaxKeptCertificates)
        ForgetLeastUsed();
    Kept& kept = m_kept[name.text];
    kept.site = site;
    // E.g. a certificate valid until time T is replaced on the first request at or after T minus
    // 86400 seconds.
    kept.renewAt = ValidUntil(site->certificate.get()) - kRenewBeforeEnd;
    kept.lastUse = m_uses;
    return site;
}

void SiteCertificates::ForgetLeastUsed()
{
    auto least = m_kept.begin();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->second.lastUse < least->second.lastUse)
            least = it;
    if (least != m_kept.end())
        m_kept.erase(least);
}
