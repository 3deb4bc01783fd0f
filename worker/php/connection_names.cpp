#include "php/connection_names.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>

namespace
{
// How long a local address's name is reused. Every connection on the same
// interface asks for the same name, and without a name cache on the system
// each lookup reads the resolver's files again: dozens of system calls.
// Changes to those files show after this time, as with a caching daemon.
constexpr std::chrono::seconds kLocalNameLifetime(60);

struct KnownName
{
    std::string name; // "" when the lookup found none
    std::chrono::steady_clock::time_point until;
};

std::mutex g_knownNamesLock; // guards g_knownNames
// Keyed by the address's bytes, port left out.
std::map<std::string, KnownName> g_knownNames;

std::string AddressKey(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
    {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr) +
           std::string(reinterpret_cast<const char*>(&v6.sin6_scope_id), sizeof v6.sin6_scope_id);
}

using AddressReader = int (*)(int, sockaddr*, socklen_t*);

// One end's address; false when the end has no IPv4 or IPv6 address.
bool ReadEnd(int fd, AddressReader readAddress, sockaddr_storage& address, socklen_t& length)
{
    length = sizeof address;
    return readAddress(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

// The end's port as decimal text; "" when it cannot be read.
std::string PortOf(const sockaddr_storage& address, socklen_t length)
{
    char portText[NI_MAXSERV];
    return getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, nullptr, 0, portText,
                       sizeof portText, NI_NUMERICSERV) == 0
               ? portText
               : "";
}

// The end's name (NI_NAMEREQD: from a reverse lookup) or its numeric
// address (NI_NUMERICHOST: no lookup); "" when there is none.
std::string HostOf(const sockaddr_storage& address, socklen_t length, int flags)
{
    char hostText[NI_MAXHOST];
    return getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText,
                       sizeof hostText, nullptr, 0, flags) == 0
               ? hostText
               : "";
}

// The local end's name, from a lookup made in the last kLocalNameLifetime
// when there was one. The lock is not held during a lookup, which may wait
// for a name server.
std::string LocalNameOf(const sockaddr_storage& address, socklen_t length)
{
    const std::string key = AddressKey(address);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(g_knownNamesLock);
        const auto known = g_knownNames.find(key);
        if (known != g_knownNames.end() && known->second.until > now)
            return known->second.name;
    }
    std::string name = HostOf(address, length, NI_NAMEREQD);
    std::lock_guard<std::mutex> hold(g_knownNamesLock);
    g_knownNames[key] = KnownName{name, now + kLocalNameLifetime};
    return name;
}
} // namespace

ConnectionNames ReadConnectionNames(int fd)
{
    ConnectionNames names;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ReadEnd(fd, getsockname, address, length))
    {
        names.localPort = PortOf(address, length);
        names.localHost = LocalNameOf(address, length);
        names.localAddress = HostOf(address, length, NI_NUMERICHOST);
    }
    if (ReadEnd(fd, getpeername, address, length))
    {
        names.peerPort = PortOf(address, length);
        names.peerAddress = HostOf(address, length, NI_NUMERICHOST);
    }
    return names;
}
