#pragma once

#include <optional>
#include <string_view>

// The host a request's "host" header names, as a URI's authority writes it:
// a name, a dotted IPv4 address or a bracketed IPv6 address, then an
// optional ":" and port. Returned without the port, an IPv6 address without
// its brackets ("example.test", "127.0.0.1", "::1"). None when the value is
// no such thing: empty, with blanks, a "/", user information ("a@b"), a
// port that is not digits, a bracket left open.
std::optional<std::string_view> HostOfHeader(std::string_view value);
