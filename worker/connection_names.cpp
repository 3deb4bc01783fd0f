#include "connection_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
using AddressReader = int (*)(int, sockaddr*, socklen_t*);

// One end's port and name; both "" when the end is not an IPv4 address.
void ReadEnd(int fd, AddressReader readAddress, std::string& port, std::string& host)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (readAddress(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return;
    port = std::to_string(ntohs(address.sin_port));
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                    sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
        host = name;
}
} // namespace

ConnectionNames ReadConnectionNames(int fd)
{
    ConnectionNames names;
    ReadEnd(fd, getsockname, names.localPort, names.localHost);
    ReadEnd(fd, getpeername, names.peerPort, names.peerHost);
    return names;
}
