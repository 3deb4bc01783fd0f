#include "tls/served_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "text/ascii_text.h"

namespace
{
// DNS limits on a whole name and on each of its labels.
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kUnderLocalhost = ".localhost";

// Letters, digits and hyphens (not first or last), and underscores, which
// browsers accept in the names they look up.
bool IsLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
        label.back() == '-')
        return false;
    for (const char c : label)
    {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool IsDomainName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = name.find('.', start);
        if (!IsLabel(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool IsUnderLocalhost(std::string_view name)
{
    return name == kLocalhost ||
           (name.size() > kUnderLocalhost.size() &&
            name.substr(name.size() - kUnderLocalhost.size()) == kUnderLocalhost);
}

ServedName AddressName(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family, address, text, sizeof text);
    return ServedName{ServedName::Kind::Address, text};
}

bool IsLoopback(const in_addr& address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

// An IPv4 loopback address written as IPv6 (::ffff:127.0.0.1), as a
// dual-stack socket reports it, is served as the IPv4 one.
std::optional<ServedName> LoopbackName(const in6_addr& address)
{
    if (IN6_IS_ADDR_LOOPBACK(&address))
        return AddressName(AF_INET6, &address);
    if (IN6_IS_ADDR_V4MAPPED(&address))
    {
        in_addr inner;
        std::memcpy(&inner, address.s6_addr + 12, sizeof inner);
        if (IsLoopback(inner))
            return AddressName(AF_INET, &inner);
    }
    return std::nullopt;
}
} // namespace

ServedName LocalhostName()
{
    return ServedName{};
}

std::optional<ServedName> ServedNameOf(std::string_view asked)
{
    // The address parsers below stop at a NUL byte; a name never holds one.
    if (asked.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string name = LowerCaseAscii(asked);
    // A fully qualified name ends in a dot; it names the same host.
    if (!name.empty() && name.back() == '.')
        name.pop_back();

    in_addr v4;
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
    {
        if (!IsLoopback(v4))
            return std::nullopt;
        return AddressName(AF_INET, &v4);
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return LoopbackName(v6);
    if (!IsDomainName(name) || !IsUnderLocalhost(name))
        return std::nullopt;
    return ServedName{ServedName::Kind::Domain, name};
}

ServedName NameToServe(std::string_view asked)
{
    return ServedNameOf(asked).value_or(LocalhostName());
}

ServedName NameForLocalAddress(const sockaddr* address, socklen_t length)
{
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
    {
        const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        if (IsLoopback(v4))
            return AddressName(AF_INET, &v4);
    }
    if (address != nullptr && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
    {
        if (auto name = LoopbackName(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr))
            return *name;
    }
    return LocalhostName();
}
