#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The host names a request may be sent to, as its "host" header says. A
// page on another site can point a name of its own at this machine (DNS
// rebinding) and have the browser send requests here as if from that
// site; those requests carry the other site's name, and are refused.
//
// Always allowed: "localhost", any name under ".localhost", and the loopback
// addresses (127.0.0.0/8, ::1). When other computers may connect, also this
// machine's host name (with and without ".local") and the addresses of its
// interfaces. And the names the user adds: "myapp.test" allows that name,
// ".myapp.test" that name and every name under it; an address allows
// itself.
class AllowedHosts
{
public:
    // The loopback names alone.
    AllowedHosts() = default;
    // Gathers this machine's names and addresses when `otherComputers`.
    AllowedHosts(bool otherComputers, const std::vector<std::string>& extraNames);

    // `host` as HostOfHeader gives it: without its port, an IPv6 address
    // without its brackets.
    bool Allows(std::string_view host) const;
    bool OtherComputers() const { return m_otherComputers; }

private:
    using Address = std::array<unsigned char, 16>;

    // Lower case, without a trailing dot; those that begin with "." allow
    // the names under them too.
    std::vector<std::string> m_names;
    // IPv4 addresses mapped to IPv6.
    std::vector<Address> m_addresses;
    bool m_otherComputers = false;
};

// Extra allowed host names as a person types them into one field: separated
// by commas or blanks, each cut of a "http://" and of a port or a path
// ("http://myapp.test:8080/" gives "myapp.test"), in lower case. Empty
// names are left out.
std::vector<std::string> HostNameList(std::string_view text);
