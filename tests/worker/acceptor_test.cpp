// The accepting thread: every connection is handed over once, and none
// after the acceptor is gone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "connection/connection_acceptor.h"
#include "worker_fixture.h"

namespace
{
constexpr auto kHandoverWait = std::chrono::seconds(10);

// A plain listening socket on 127.0.0.1 and a free port.
class PlainListener
{
public:
    PlainListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_fd, SOMAXCONN) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~PlainListener() { close(m_fd); }
    int Fd() const { return m_fd; }
    unsigned short Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// Collects the handed-over connections.
class Handovers
{
public:
    ~Handovers()
    {
        for (int fd : m_connections)
            close(fd);
    }
    ConnectionAcceptor::Handover Taker()
    {
        return [this](int connection) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_connections.push_back(connection);
            m_arrived.notify_all();
        };
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_arrived.wait_for(hold, kHandoverWait,
                                  [&] { return m_connections.size() >= count; });
    }
    std::vector<int> Taken()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_connections;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<int> m_connections;
};
} // namespace

TEST(ConnectionAcceptor, HandsOverEachConnectionOnceAndNoneAfterItEnds)
{
    PlainListener listener;
    Handovers handovers;
    std::vector<int> clients;
    {
        ConnectionAcceptor acceptor({listener.Fd()}, handovers.Taker());
        for (int i = 0; i < 3; ++i)
            clients.push_back(ConnectTo(listener.Port()));
        ASSERT_TRUE(handovers.WaitFor(3));
        // Each handed-over descriptor is the server end of one client:
        // a byte each client sends arrives on exactly one of them.
        const std::vector<int> taken = handovers.Taken();
        ASSERT_EQ(taken.size(), 3u);
        for (std::size_t i = 0; i < clients.size(); ++i)
            SendText(clients[i], std::string(1, static_cast<char>('a' + i)));
        std::string received;
        for (int fd : taken)
            received += ReadBytes(fd, 1);
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, "abc");
    }
    // Ended while waiting for a next connection; the listener refuses
    // connections from then on.
    const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(late, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(late);
    EXPECT_EQ(handovers.Taken().size(), 3u);
    for (int fd : clients)
        close(fd);
}
