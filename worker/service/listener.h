#pragma once

#include <optional>
#include <string>
#include <vector>

// The port a person names: a decimal number up to 65535 (leading blanks
// and a "+" allowed, nothing after it) or a service name from the system's
// list ("http"). "0" asks for any free port. None for anything else: "",
// "-1", "65536", "0x50", "80abc", "8080 ", an unknown name.
std::optional<unsigned short> PortNumberOf(const std::string& text);

// Which addresses a service listens on.
enum class ListenScope
{
    ThisComputer, // the loopback addresses, 127.0.0.1 and ::1: no other computer can connect
    AllInterfaces // every address of every interface, IPv4 and IPv6
};

// The listening TCP sockets of a service, on one port; closed when it goes.
class Listener
{
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds `port` where `scope` says and listens; false, with the system's
    // reason in `error`, when the port cannot be had (another program
    // listens on it, it needs privileges). Port 0 takes a port free on
    // every address. An address family the system lacks (IPv6 turned off)
    // is left out.
    bool Open(unsigned short port, ListenScope scope, std::string& error);
    void Close();
    bool IsOpen() const { return !m_fds.empty(); }
    const std::vector<int>& Fds() const { return m_fds; }
    // The port it is bound to; 0 when closed.
    unsigned short Port() const;

private:
    bool OpenOnce(unsigned short port, ListenScope scope, std::string& error, bool& portTaken);

    std::vector<int> m_fds;
};
