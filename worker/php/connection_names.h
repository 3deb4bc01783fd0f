#pragma once

#include <string>

// The two ends of a connection as a script sees them: ports as decimal text,
// the local end's host name from a reverse lookup, both ends' numeric
// addresses ("127.0.0.1", "::1"). A part that cannot be read is "": a port or
// an address of an end the system does not report, a local name that no
// lookup finds (that name is never the dotted address).
struct ConnectionNames
{
    std::string localPort;
    std::string localHost;
    std::string localAddress;
    std::string peerPort;
    std::string peerAddress;
};

// Reads the names of the IPv4 or IPv6 connection on `fd`. The local name's
// lookup may wait for a name server: call it on the thread that needs the
// names. A local address's name is looked up again after a minute at most.
ConnectionNames ReadConnectionNames(int fd);
