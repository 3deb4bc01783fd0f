// The least a server with one thread per connection can do: a plain accept
// loop and a new detached thread for each connection, which reads the head of
// one request and sends one file, read once at start, with "connection:
// close". No window, no parsing, no file I/O per request. floor.sh measures it
// beside the real program to show what the thread per connection costs.
//
//   quorvel_floor_server PORT posix|wx FILE
//
// "posix": a bare pthread with a 1 MiB stack. "wx": a detached wxThread with a
// 1 MiB stack, created and run the way the request workers are.

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/init.h>
#include <wx/thread.h>

#include "loopback_listener.h"

namespace
{

constexpr std::size_t kStackSize = 1 << 20;
constexpr std::size_t kHeadLimit = 8192;

std::string g_answer;

// Reads until the blank line that ends the head (or end, error, or a full
// buffer), sends the answer and closes.
void Serve(int fd)
{
    char head[kHeadLimit + 1];
    std::size_t got = 0;
    while (got < kHeadLimit)
    {
        const ssize_t n = recv(fd, head + got, kHeadLimit - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        head[got] = '\0';
        if (std::strstr(head, "\r\n\r\n") != nullptr)
            break;
    }
    send(fd, g_answer.data(), g_answer.size(), MSG_NOSIGNAL);
    close(fd);
}

void* ServeOnPosixThread(void* fd)
{
    Serve(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)));
    return nullptr;
}

void StartPosixThread(int fd)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, ServeOnPosixThread,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(fd))) != 0)
        close(fd);
    pthread_attr_destroy(&attributes);
}

class FloorWorker : public wxThread
{
public:
    explicit FloorWorker(int fd) : wxThread(wxTHREAD_DETACHED), m_fd(fd) {}

protected:
    ExitCode Entry() override
    {
        Serve(m_fd);
        return nullptr;
    }

private:
    int m_fd;
};

void StartWxThread(int fd)
{
    auto* worker = new FloorWorker(fd);
    if (worker->Create(kStackSize) != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR)
    {
        close(fd);
        delete worker; // a detached thread that never ran is its creator's to delete
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool usage = argc == 4 && (std::strcmp(argv[2], "posix") == 0 ||
                                     std::strcmp(argv[2], "wx") == 0);
    if (!usage)
    {
        std::fprintf(stderr, "usage: quorvel_floor_server PORT posix|wx FILE\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "floor server: cannot read %s\n", argv[3]);
        return 1;
    }
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    g_answer = "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: " +
               std::to_string(content.size()) + "\r\nconnection: close\r\n\r\n" + content;

    wxInitializer wx;
    const bool posix = std::strcmp(argv[2], "posix") == 0;
    const int listener = ListenOnLoopback(std::atoi(argv[1]));
    if (listener < 0 || !wx.IsOk())
        return 1;
    for (;;)
    {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        if (posix)
            StartPosixThread(fd);
        else
            StartWxThread(fd);
    }
}
