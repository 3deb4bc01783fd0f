/*
 * Parses the text as IPv4, then asks getnameinfo for a name; with NI_NAMEREQD a missing name fails
 * rather than giving the numeric form.
 */
#include "host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::string ReverseLookup(const std::string& dottedAddress)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, dottedAddress.c_str(), &address.sin_addr) != 1)
        return std::string();
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::string();
    return host;
}
