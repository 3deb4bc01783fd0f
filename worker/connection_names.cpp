#include "connection_names.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
using AddressReader = int (*)(int, sockaddr*, socklen_t*);

// One end's address; false when the end has no IPv4 or IPv6 address.
bool ReadEnd(int fd, AddressReader readAddress, sockaddr_storage& address, socklen_t& length)
{
    length = sizeof address;
    return readAddress(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

// The end's port, and its name (NI_NAMEREQD: from a reverse lookup) or its
// numeric address (NI_NUMERICHOST: no lookup); "" for what cannot be read.
void Describe(const sockaddr_storage& address, socklen_t length, int flags, std::string& host,
              std::string& port)
{
    char hostText[NI_MAXHOST];
    char portText[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, nullptr, 0, portText,
                    sizeof portText, NI_NUMERICSERV) == 0)
        port = portText;
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText,
                    sizeof hostText, nullptr, 0, flags) == 0)
        host = hostText;
}
} // namespace

ConnectionNames ReadConnectionNames(int fd)
{
    ConnectionNames names;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ReadEnd(fd, getsockname, address, length))
        Describe(address, length, NI_NAMEREQD, names.localHost, names.localPort);
    if (ReadEnd(fd, getpeername, address, length))
        Describe(address, length, NI_NUMERICHOST, names.peerAddress, names.peerPort);
    return names;
}
