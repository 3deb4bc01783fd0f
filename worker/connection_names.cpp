#include "connection_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
using AddressReader = int (*)(int, sockaddr*, socklen_t*);

// One end's IPv4 address; false when the end has none.
bool ReadEnd(int fd, AddressReader readAddress, sockaddr_in& address)
{
    socklen_t length = sizeof address;
    return readAddress(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.sin_family == AF_INET;
}

std::string HostName(const sockaddr_in& address)
{
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                    sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return std::string();
    return name;
}
} // namespace

ConnectionNames ReadConnectionNames(int fd)
{
    ConnectionNames names;
    sockaddr_in local{};
    const bool hasLocal = ReadEnd(fd, getsockname, local);
    if (hasLocal)
    {
        names.localPort = std::to_string(ntohs(local.sin_port));
        names.localHost = HostName(local);
    }
    sockaddr_in peer{};
    if (ReadEnd(fd, getpeername, peer))
    {
        names.peerPort = std::to_string(ntohs(peer.sin_port));
        // A client on this machine mostly comes from the address it reached:
        // one lookup then names both ends.
        names.peerHost = hasLocal && peer.sin_addr.s_addr == local.sin_addr.s_addr
                             ? names.localHost
                             : HostName(peer);
    }
    return names;
}
