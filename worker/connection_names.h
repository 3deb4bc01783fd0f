#pragma once

#include <string>

// The two ends of a connection as a script sees them: ports as decimal text,
// host names from reverse lookups. A part that cannot be read is "": a port
// of an end the system does not report, a name that no lookup finds (a name
// is never the dotted address).
struct ConnectionNames
{
    std::string localPort;
    std::string localHost;
    std::string peerPort;
    std::string peerHost;
};

// Reads the names of the IPv4 connection on `fd`. The lookups may wait for
// a name server: call it on the thread that needs the names.
ConnectionNames ReadConnectionNames(int fd);
