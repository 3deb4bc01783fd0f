#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Dates in HTTP header fields (RFC 9110 section 5.6.7), always GMT, spelled
// with the fixed English names whatever the process's locale.

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).
std::string FormatHttpDate(std::time_t when);

// Reads an HTTP-date in any of its three forms (IMF-fixdate, the obsolete
// RFC 850 form and asctime's); false for anything else, and for a date
// with a field out of range.
bool ParseHttpDate(std::string_view text, std::time_t& when);
