// A connection's ports, the local host name and both ends' addresses as
// scripts see them: the local name from a reverse lookup, never the dotted
// address; the addresses numeric; "" for what cannot be read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "php/connection_names.h"

namespace
{
// Port of a bound IPv4 socket.
unsigned short PortOf(int fd, int (*readAddress)(int, sockaddr*, socklen_t*))
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(readAddress(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

sockaddr_in Ipv4Address(std::uint32_t host)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    return address;
}

// A connection from the client's address (any when INADDR_ANY) to a
// listener on the server's, addresses in host order; `served` is -1 when it
// could not be made. All three sockets close with it.
struct Ipv4Connection
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int served = -1;

    Ipv4Connection(std::uint32_t serverHost, std::uint32_t clientHost)
    {
        sockaddr_in server = Ipv4Address(serverHost);
        const sockaddr_in from = Ipv4Address(clientHost);
        if (bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
            listen(listener, 1) != 0 ||
            bind(client, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return;
        server.sin_port = htons(PortOf(listener, getsockname));
        if (connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
            served = accept(listener, nullptr, nullptr);
    }
    ~Ipv4Connection()
    {
        for (const int fd : {served, client, listener})
            if (fd >= 0)
                close(fd);
    }
};
} // namespace

TEST(ConnectionNames, BothEndsOfALoopbackConnection)
{
    const Ipv4Connection connection(INADDR_LOOPBACK, INADDR_ANY);
    ASSERT_GE(connection.served, 0);

    const ConnectionNames names = ReadConnectionNames(connection.served);
    EXPECT_EQ(names.localPort, std::to_string(PortOf(connection.listener, getsockname)));
    EXPECT_EQ(names.peerPort, std::to_string(PortOf(connection.client, getsockname)));
    // The loopback address is named in /etc/hosts on every Debian system.
    EXPECT_FALSE(names.localHost.empty());
    EXPECT_NE(names.localHost, "127.0.0.1");
    EXPECT_EQ(names.localAddress, "127.0.0.1");
    EXPECT_EQ(names.peerAddress, "127.0.0.1");
}

// The local address is the one the connection came in on, not the peer's
// and not the first one the machine has.
TEST(ConnectionNames, LocalAddressIsTheOneConnectedTo)
{
    const Ipv4Connection connection(INADDR_LOOPBACK + 1, INADDR_LOOPBACK); // to 127.0.0.2
    ASSERT_GE(connection.served, 0);

    const ConnectionNames names = ReadConnectionNames(connection.served);
    EXPECT_EQ(names.localAddress, "127.0.0.2");
    EXPECT_EQ(names.peerAddress, "127.0.0.1");
}

TEST(ConnectionNames, NothingForWhatIsNoConnection)
{
    const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    const ConnectionNames unconnectedNames = ReadConnectionNames(unconnected);
    // An unbound socket reports port 0 locally and has no peer.
    EXPECT_EQ(unconnectedNames.peerPort, "");
    EXPECT_EQ(unconnectedNames.peerAddress, "");
    close(unconnected);

    const ConnectionNames closedNames = ReadConnectionNames(-1);
    EXPECT_EQ(closedNames.localPort, "");
    EXPECT_EQ(closedNames.localHost, "");
    EXPECT_EQ(closedNames.localAddress, "");
    EXPECT_EQ(closedNames.peerPort, "");
    EXPECT_EQ(closedNames.peerAddress, "");
}

TEST(ConnectionNames, PeerOfAnIpv6LoopbackConnectionIsItsAddress)
{
    const int listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        if (listener >= 0)
            close(listener);
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    }
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    sockaddr_in6 clientEnd{};
    length = sizeof clientEnd;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length), 0);

    const ConnectionNames names = ReadConnectionNames(served);
    EXPECT_EQ(names.localAddress, "::1");
    EXPECT_EQ(names.peerAddress, "::1");
    EXPECT_EQ(names.peerPort, std::to_string(ntohs(clientEnd.sin6_port)));
    EXPECT_EQ(names.localPort, std::to_string(ntohs(address.sin6_port)));

    close(served);
    close(client);
    close(listener);
}
