// A connection's ports, the local host name and the peer's address as
// scripts see them: the local name from a reverse lookup, never the dotted
// address; the peer as its numeric address; "" for what cannot be read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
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
} // namespace

TEST(ConnectionNames, BothEndsOfALoopbackConnection)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    address.sin_port = htons(PortOf(listener, getsockname));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);

    const ConnectionNames names = ReadConnectionNames(served);
    EXPECT_EQ(names.localPort, std::to_string(PortOf(listener, getsockname)));
    EXPECT_EQ(names.peerPort, std::to_string(PortOf(client, getsockname)));
    // The loopback address is named in /etc/hosts on every Debian system.
    EXPECT_FALSE(names.localHost.empty());
    EXPECT_NE(names.localHost, "127.0.0.1");
    EXPECT_EQ(names.localAddress, "127.0.0.1");
    EXPECT_EQ(names.peerAddress, "127.0.0.1");

    close(served);
    close(client);
    close(listener);
}

// The local address is the one the connection came in on, not the peer's
// and not the first one the machine has.
TEST(ConnectionNames, LocalAddressIsTheOneConnectedTo)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1); // 127.0.0.2
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    address.sin_port = htons(PortOf(listener, getsockname));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in clientAddress{};
    clientAddress.sin_family = AF_INET;
    clientAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&clientAddress), sizeof clientAddress), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);

    const ConnectionNames names = ReadConnectionNames(served);
    EXPECT_EQ(names.localAddress, "127.0.0.2");
    EXPECT_EQ(names.peerAddress, "127.0.0.1");

    close(served);
    close(client);
    close(listener);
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
