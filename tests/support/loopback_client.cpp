#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// Bounds every wait of the client, so a broken server cannot hang a test.
constexpr int kClientTimeoutSeconds = 30;

// Takes the host and port in host byte order and converts both to network order: port 8080 is
// stored through htons.
sockaddr_in Address(in_addr_t host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}
} // namespace

// Passes an empty second part, so Run sends nothing after the gate. The set_value here opens the
// gate, whether the thread is already waiting on it or has not yet reached it.
LoopbackClient::LoopbackClient(int port, std::string request)
    : LoopbackClient(port, std::move(request), std::string())
{
    m_gate.set_value();
}

// The thread starts in the member initializer. m_thread is declared after m_gate, m_response and
// m_done, so those members exist before Run touches them.
LoopbackClient::LoopbackClient(int port, std::string first, std::string second)
    : m_thread([this, port, first = std::move(first), second = std::move(second)] {
          Run(port, first, second);
      })
{
}

// Blocks until Run returns. A two-part client that is never released gives up after
// kClientTimeoutSeconds of waiting on the gate.
LoopbackClient::~LoopbackClient()
{
    m_thread.join();
}

namespace
{
// Makes one send call and counts a partial send as a failure. MSG_NOSIGNAL makes a closed peer
// return an error instead of raising SIGPIPE in the test process.
bool SendAll(int fd, const std::string& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}
} // namespace

void LoopbackClient::Run(int port, const std::string& first, const std::string& second)
{
    std::future<void> released = m_gate.get_future();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{kClientTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in server = Address(INADDR_LOOPBACK, port);
    // The && chain stops at the first failure: a failed connect, a failed send or a gate still
    // closed at the timeout skips the read and leaves the response empty.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
        SendAll(fd, first) &&
        released.wait_for(std::chrono::seconds(kClientTimeoutSeconds)) ==
            std::future_status::ready &&
        (second.empty() || SendAll(fd, second)))
    {
        char chunk[4096];
        ssize_t got;
        while ((got = recv(fd, chunk, sizeof chunk, 0)) > 0)
            m_response.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    // Set after close and on every path, failures included, so Done() also holds for a client that
    // got nothing.
    m_done = true;
}

// Binding port 0 lets the kernel choose a port, and getsockname reads back the one it chose. If
// any step fails, m_port stays 0.
PortBlocker::PortBlocker()
{
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Address(INADDR_ANY, 0);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 1) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

PortBlocker::~PortBlocker()
{
    close(m_fd);
}

// With SO_REUSEADDR set, connections lingering in TIME_WAIT do not make the bind fail, so only a
// socket that is really bound makes the port busy.
bool PortIsFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Address(INADDR_ANY, port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      listen(fd, 1) == 0;
    close(fd);
    return free;
}

// The probe closes when this returns, so the port stays free only until some other program binds
// it.
int FreePort()
{
    const PortBlocker probe;
    return probe.Port();
}
