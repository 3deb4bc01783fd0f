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

bool Listener::Open(unsigned short port, std::string& error)
{
    Close();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = std::strerror(errno);
        return false;
    }
    // Without it Linux refuses the port while connections served before a
    // Stop sit in TIME_WAIT; a port another program listens on is still
    // refused.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kListenQueue) != 0)
    {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void Listener::Close()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
}

unsigned short Listener::Port() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}
