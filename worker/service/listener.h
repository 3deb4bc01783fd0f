#pragma once

#include <optional>
#include <string>

// The port a person names: a decimal number up to 65535 (leading blanks
// and a "+" allowed, nothing after it) or a service name from the system's
// list ("http"). "0" asks for any free port. None for anything else: "",
// "-1", "65536", "0x50", "80abc", "8080 ", an unknown name.
std::optional<unsigned short> PortNumberOf(const std::string& text);

// A listening TCP socket on every local IPv4 interface; closed when it goes.
class Listener
{
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds `port` and listens; false, with the system's reason in `error`,
    // when the port cannot be had (another program listens on it, it needs
    // privileges).
    bool Open(unsigned short port, std::string& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The port it is bound to; 0 when closed.
    unsigned short Port() const;

private:
    int m_fd = -1;
};
