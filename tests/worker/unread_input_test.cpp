// A request the worker answers before reading all of it (a body refused for
// its size, a head too long, a request after one that closes): the answer
// must reach the client, and a client still sending must not be cut off.
// Closing a socket with unread input makes the system reset the connection,
// which fails the client's sending and can destroy an answer on its way.
#include "worker_fixture.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
struct UnreadCase
{
    const char* name;
    std::string request;
    std::string expected;
};

// Reads until the server ends the connection; "" when it ends cleanly, else
// what went wrong.
std::string ReadToCleanEnd(int fd, std::string& received)
{
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            received.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0)
            return "";
        else if (errno != EINTR)
            return std::string("recv: ") + std::strerror(errno);
    }
}

// Sends all of `bytes`, then ends the client's sending side; "" when every
// byte went out, else what went wrong.
std::string SendAllAndShutDown(int fd, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();)
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string("send: ") + std::strerror(errno);
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    return "";
}

using UnreadInputTest = WorkerTest;
} // namespace

TEST_F(UnreadInputTest, AnswerArrivesWhileTheClientFinishesSending)
{
    m_root.Write("small.txt", "small");
    // More than the socket buffers hold: the client is still sending when
    // the answer comes.
    const std::string largeBody(8 * 1024 * 1024, 'b');
    const std::vector<UnreadCase> cases = {
        {"body refused for its size",
         "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000000\r\n\r\n" +
             largeBody,
         ClosingStatus(413, "Request Entity Too Large")},
        {"head too long",
         "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nX-Long: " + largeBody + "\r\n\r\n",
         ClosingStatus(400, "Bad Request")},
        {"a request after the one that closes",
         "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
         WithConnectionLine(FileHead("text/plain", 5) + "small", "close")},
    };
    for (const UnreadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int fd = Open();
        std::string sendFailure;
        std::thread sender([&] { sendFailure = SendAllAndShutDown(fd, c.request); });
        std::string received;
        const std::string readFailure = ReadToCleanEnd(fd, received);
        sender.join();
        EXPECT_EQ(sendFailure, "");
        EXPECT_EQ(readFailure, "");
        EXPECT_EQ(MaskTags(received), c.expected);
        close(fd);
    }
}
