#pragma once

#include <string>

// The host name that a reverse lookup finds for a dotted IPv4 address; ""
// when there is none (never the address itself) or the text is no address.
std::string ReverseLookup(const std::string& dottedAddress);
