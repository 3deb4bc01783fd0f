/*
 * Decides whether a Host value names this server. Names are compared case-blind after one trailing
 * dot is dropped, and anything that parses as an IPv4 or IPv6 address is compared as 16 bytes,
 * with IPv4 mapped into IPv6. The constructor fills the name and address lists once, from the
 * user's extra names and, when other computers may connect, from gethostname and getifaddrs;
 * Allows only reads them. HostNameList turns typed text into names the constructor takes.
 */
#include "serve/allowed_hosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "text/ascii_text.h"

namespace
{
const std::string_view kLocalhost = "localhost";
const std::string_view kUnderLocalhost = ".localhost";
// The suffix multicast DNS gives a machine's name on the local network.
const char* const kLocalNetworkSuffix = ".local";

// `name` without one trailing dot: "localhost." is "localhost".
std::string_view WithoutTrailingDot(std::string_view name)
{
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The address `text` writes, IPv4 mapped to IPv6; none for a name.
std::optional<std::array<unsigned char, 16>> AddressOf(std::string_view text)
{
    // inet_pton needs a terminated string, so the text must fit with its NUL in a buffer of
    // INET6_ADDRSTRLEN; longer text is treated as a name.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    char terminated[INET6_ADDRSTRLEN];
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';
    std::array<unsigned char, 16> address{};
    in_addr v4{};
    if (inet_pton(AF_INET, terminated, &v4) == 1)
    {
        address[10] = 0xff;
        address[11] = 0xff;
        std::memcpy(&address[12], &v4, 4);
        return address;
    }
    if (inet_pton(AF_INET6, terminated, address.data()) == 1)
        return address;
    return std::nullopt;
}

bool IsLoopback(const std::array<unsigned char, 16>& address)
{
    static const std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return address == kLoopback6 ||
           (std::memcmp(address.data(), kMapped, sizeof kMapped) == 0 && address[12] == 127);
}

// The addresses of this machine's interfaces, IPv4 mapped to IPv6.
std::vector<std::array<unsigned char, 16>> InterfaceAddresses()
{
    std::vector<std::array<unsigned char, 16>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        const sockaddr* address = entry->ifa_addr;
        if (address == nullptr)
            continue;
        std::array<unsigned char, 16> bytes{};
        if (address->sa_family == AF_INET)
        {
            bytes[10] = 0xff;
            bytes[11] = 0xff;
            std::memcpy(&bytes[12], &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        }
        else if (address->sa_family == AF_INET6)
        {
            std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                        16);
        }
        else
        {
            continue;
        }
        addresses.push_back(bytes);
    }
    freeifaddrs(list);
    return addresses;
}

std::string MachineName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // The array starts zeroed and one byte is kept out of the size passed, so the name stays
    // terminated even if gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return LowerCaseAscii(name);
}
} // namespace

AllowedHosts::AllowedHosts(bool otherComputers, const std::vector<std::string>& extraNames)
    : m_otherComputers(otherComputers)
{
    for (const std::string& name : extraNames)
    {
        const std::string_view trimmed = WithoutTrailingDot(name);
        std::string_view bare = trimmed;
        // "[::1]" is unwrapped and stored as an address; "[]" is too short to unwrap, and anything
        // that does not parse as an address is kept as a lower-case name.
        if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
            bare = bare.substr(1, bare.size() - 2);
        if (const auto address = AddressOf(bare))
            m_addresses.push_back(*address);
        else if (!trimmed.empty())
            m_names.push_back(LowerCaseAscii(trimmed));
    }
    // Without other computers, only the extra names are kept.
    if (!otherComputers)
        return;
    const std::string machine = MachineName();
    if (!machine.empty())
    {
        m_names.push_back(machine);
        m_names.push_back(machine + kLocalNetworkSuffix);
    }
    const auto interfaces = InterfaceAddresses();
    m_addresses.insert(m_addresses.end(), interfaces.begin(), interfaces.end());
}

bool AllowedHosts::Allows(std::string_view host) const
{
    const std::string_view name = WithoutTrailingDot(host);
    // The loopback names pass before the lists are read, so even empty lists allow "localhost" and
    // "a.localhost".
    if (EqualsIgnoringCase(name, kLocalhost) || EndsWithIgnoringCase(name, kUnderLocalhost))
        return true;
    for (const std::string& allowed : m_names)
    {
        if (EqualsIgnoringCase(name, allowed))
            return true;
        // ".myapp.test": the name itself, and every name under it.
        if (allowed.front() == '.' &&
            (EndsWithIgnoringCase(name, allowed) ||
             EqualsIgnoringCase(name, std::string_view(allowed).substr(1))))
            return true;
    }
    // Only what can be an address is read as one.
    const std::optional<Address> address = AddressOf(name);
    // A value that matched no name and does not parse as an address is refused.
    if (!address)
        return false;
    return IsLoopback(*address) ||
           std::find(m_addresses.begin(), m_addresses.end(), *address) != m_addresses.end();
}

std::vector<std::string> HostNameList(std::string_view text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = std::min(text.find_first_of(", \t\r\n", start), text.size());
        std::string_view name = text.substr(start, end - start);
        start = end + 1;
        // Only what follows "://" is kept, and then only what comes before the first "/".
        if (const std::size_t scheme = name.find("://"); scheme != std::string_view::npos)
            name.remove_prefix(scheme + 3);
        name = name.substr(0, name.find('/'));
        // A port goes; an IPv6 address keeps its colons.
        const std::size_t bracket = name.rfind(']');
        const std::size_t colon = name.rfind(':');
        // A single colon outside brackets marks a port: "myapp.test:8080" gives "myapp.test". With
        // a bracket, everything after "]" goes, so "[::1]:8080" gives "[::1]". A bare "::1" has
        // several colons and stays whole.
        if (colon != std::string_view::npos && name.find(':') == colon &&
            bracket == std::string_view::npos)
            name = name.substr(0, colon);
        else if (bracket != std::string_view::npos)
            name = name.substr(0, bracket + 1);
        if (!name.empty())
            names.push_back(LowerCaseAscii(name));
    }
    return names;
}
