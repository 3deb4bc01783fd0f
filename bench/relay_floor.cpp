// The least a server can do that answers each request from another process,
// as the program hands scripts to its pool: one thread per connection keeps
// the connection open, and for each request lends one of the child
// processes (first come first served), sends it the request's head over a
// socket pair, reads back a fixed answer of the size a hello-world script's
// is, and sends the client its response. No window, no parsing beyond the
// blank line, no engine. relay-floor.sh measures it beside the real program
// to show what the round trip to another process costs by itself.
//
//   quorvel_relay_floor PORT PROCESSES

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace
{

constexpr std::size_t kHeadLimit = 8192;
// What a serving process says back for a hello-world script: its End frame.
constexpr std::size_t kAnswerSize = 112;
const std::string kResponse = "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=UTF-8\r\n"
                              "content-length: 13\r\n\r\nHello, world!";

// The children's ends of their socket pairs, lent one run at a time; a
// request that finds none free waits for the next one returned.
class Children
{
public:
    int Acquire()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_returned.wait(hold, [this] { return !m_free.empty(); });
        const int channel = m_free.back();
        m_free.pop_back();
        return channel;
    }
    void Return(int channel)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_free.push_back(channel);
        }
        m_returned.notify_one();
    }
    void Add(int channel) { m_free.push_back(channel); }

private:
    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<int> m_free;
};

Children g_children;

// A child: reads a request's head, answers with kAnswerSize bytes.
[[noreturn]] void RunChild(int channel)
{
    char job[kHeadLimit];
    const std::string answer(kAnswerSize, 'a');
    for (;;)
    {
        if (recv(channel, job, sizeof job, 0) <= 0)
            _exit(0);
        if (send(channel, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
            _exit(0);
    }
}

// Reads one head; false when the client is gone.
bool ReadHead(int fd, std::string& head)
{
    char buffer[kHeadLimit];
    head.clear();
    while (head.find("\r\n\r\n") == std::string::npos)
    {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void Serve(int fd)
{
    std::string head;
    char answer[kAnswerSize];
    while (ReadHead(fd, head))
    {
        const int channel = g_children.Acquire();
        const bool relayed = send(channel, head.data(), head.size(), MSG_NOSIGNAL) > 0 &&
                             recv(channel, answer, sizeof answer, MSG_WAITALL) == sizeof answer;
        g_children.Return(channel);
        if (!relayed || send(fd, kResponse.data(), kResponse.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    const int processes = argc == 3 ? std::atoi(argv[2]) : 0;
    if (processes < 1)
    {
        std::fprintf(stderr, "usage: quorvel_relay_floor PORT PROCESSES\n");
        return 2;
    }
    for (int i = 0; i < processes; ++i)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return 1;
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0)
        {
            close(ends[0]);
            RunChild(ends[1]);
        }
        close(ends[1]);
        g_children.Add(ends[0]);
    }
    const int listener = ListenOnLoopback(std::atoi(argv[1]));
    if (listener < 0)
        return 1;
    for (;;)
    {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0)
            std::thread(Serve, fd).detach();
    }
}
