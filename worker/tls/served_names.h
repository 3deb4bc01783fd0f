#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

// The names this server holds certificates for: localhost, any name under
// .localhost (browsers resolve them to this machine by themselves), and the
// loopback addresses. Nothing else: the local authority is only allowed to
// vouch for this machine.
struct ServedName
{
    enum class Kind
    {
        Domain,
        Address
    };

    Kind kind = Kind::Domain;
    // Lower case and without a trailing dot; an address in its usual text
    // form (127.0.0.1, ::1).
    std::string text = "localhost";

    bool operator==(const ServedName& other) const
    {
        return kind == other.kind && text == other.text;
    }
    bool operator!=(const ServedName& other) const { return !(*this == other); }
};

// The name served when a client asks for one outside the set.
ServedName LocalhostName();

// `asked` (a host name or address) in its served form; nothing when it is
// outside the set or not a well-formed name.
std::optional<ServedName> ServedNameOf(std::string_view asked);

// The certificate's name for a client that asked for `asked` (TLS SNI):
// the name itself when it is served, otherwise localhost.
ServedName NameToServe(std::string_view asked);

// The certificate's name for a client that asked for no name: the loopback
// address it connected to (clients send no SNI for an address), otherwise
// localhost.
ServedName NameForLocalAddress(const sockaddr* address, socklen_t length);
