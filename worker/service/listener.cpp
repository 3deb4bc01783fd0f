#include "service/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace
{
// Connections that arrive faster than they are accepted wait in this queue;
// beyond it a client's attempt waits for its retry, a second or more.
constexpr int kListenQueue = SOMAXCONN;
constexpr unsigned long kHighestPort = 65535;
// Room for getservbyname_r's strings.
constexpr std::size_t kServiceEntryRoom = 1024;
// How often a free port is looked for before giving up.
constexpr int kFreePortAttempts = 8;

// An address to listen on, of either family.
struct Bound
{
    int family;
    sockaddr_storage address;
};

sockaddr_storage Loopback4()
{
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return storage;
}

sockaddr_storage Everywhere4()
{
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    return storage;
}

sockaddr_storage Loopback6()
{
    sockaddr_storage storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    return storage;
}

sockaddr_storage Everywhere6()
{
    sockaddr_storage storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    return storage;
}

void SetPort(sockaddr_storage& address, unsigned short port)
{
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

// A socket listening on `bound`, into `fd`; 0, or the errno of what failed.
int ListenOn(const Bound& bound, ListenScope scope, int& fd)
{
    fd = socket(bound.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Without it Linux refuses the port while connections served before a
    // Stop sit in TIME_WAIT; a port another program listens on is still
    // refused.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bound.family == AF_INET6)
    {
        // ::1 is IPv6 only; :: takes IPv4 too, whatever the system's default.
        const int v6Only = scope == ListenScope::ThisComputer ? 1 : 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    const socklen_t length = bound.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&bound.address), length) != 0 ||
        listen(fd, kListenQueue) != 0)
    {
        const int failure = errno;
        close(fd);
        fd = -1;
        return failure;
    }
    return 0;
}

std::optional<unsigned short> DecimalPort(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    const std::size_t digits = at;
    unsigned long port = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    {
        port = port * 10 + static_cast<unsigned long>(text[at] - '0');
        if (port > kHighestPort)
            return std::nullopt;
    }
    if (at == digits || at != text.size())
        return std::nullopt;
    return static_cast<unsigned short>(port);
}
} // namespace

std::optional<unsigned short> PortNumberOf(const std::string& text)
{
    if (const std::optional<unsigned short> port = DecimalPort(text))
        return port;
    servent entry{};
    servent* found = nullptr;
    char room[kServiceEntryRoom];
    if (text.empty() ||
        getservbyname_r(text.c_str(), "tcp", &entry, room, sizeof room, &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
}

Listener::~Listener()
{
    Close();
}

bool Listener::Open(unsigned short port, ListenScope scope, std::string& error)
{
    Close();
    // A free port of one address may be taken on the other: another try
    // takes another port.
    for (int attempt = 0; attempt < kFreePortAttempts; ++attempt)
    {
        bool portTaken = false;
        if (OpenOnce(port, scope, error, portTaken))
            return true;
        Close();
        if (port != 0 || !portTaken)
            return false;
    }
    return false;
}

bool Listener::OpenOnce(unsigned short port, ListenScope scope, std::string& error, bool& portTaken)
{
    const bool thisComputer = scope == ListenScope::ThisComputer;
    Bound addresses[] = {
        thisComputer ? Bound{AF_INET, Loopback4()} : Bound{AF_INET6, Everywhere6()},
        thisComputer ? Bound{AF_INET6, Loopback6()} : Bound{AF_INET, Everywhere4()}};
    for (Bound& address : addresses)
    {
        // The IPv6 socket of every interface takes IPv4 as well; the IPv4
        // one is for a system without IPv6.
        if (scope == ListenScope::AllInterfaces && address.family == AF_INET && !m_fds.empty())
            break;
        // Every socket after the first takes the port the first got.
        SetPort(address.address, m_fds.empty() ? port : Port());
        int fd = -1;
        const int failure = ListenOn(address, scope, fd);
        if (failure == 0)
        {
            m_fds.push_back(fd);
            continue;
        }
        if (failure == EAFNOSUPPORT || failure == EADDRNOTAVAIL)
            continue;
        error = std::strerror(failure);
        portTaken = failure == EADDRINUSE && !m_fds.empty();
        return false;
    }
    if (m_fds.empty())
    {
        error = "no address to listen on";
        return false;
    }
    return true;
}

void Listener::Close()
{
    for (const int fd : m_fds)
        close(fd);
    m_fds.clear();
}

unsigned short Listener::Port() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (m_fds.empty() ||
        getsockname(m_fds.front(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}
