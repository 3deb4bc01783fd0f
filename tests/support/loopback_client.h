#pragma once

#include <atomic>
#include <future>
#include <string>
#include <thread>

// A plain POSIX client on 127.0.0.1 that sends one request and reads the
// answer until the server closes, on a thread of its own so the test's event
// loop can keep running meanwhile.
class LoopbackClient
{
public:
    LoopbackClient(int port, std::string request);
    // Sends `first` at once and `second` only after Release().
    LoopbackClient(int port, std::string first, std::string second);
    ~LoopbackClient();

    void Release() { m_gate.set_value(); }

    bool Done() const { return m_done; }
    // Valid once Done() holds.
    const std::string& Response() const { return m_response; }

private:
    void Run(int port, const std::string& first, const std::string& second);

    std::promise<void> m_gate;
    std::string m_response;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// A socket listening on every IPv4 interface at a free port, as another
// program holding the port would.
class PortBlocker
{
public:
    PortBlocker();
    ~PortBlocker();
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port that nothing listens on right now.
int FreePort();

// True if a new listener could bind the port at once.
bool PortIsFree(int port);
