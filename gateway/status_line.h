// The status line at the head of a script's header block. Internal to the
// library.
#ifndef QUORVEL_STATUS_LINE_H
#define QUORVEL_STATUS_LINE_H

#include <cstddef>

#include "php.h"
#include "SAPI.h"

// Longest status line written; longer ones are cut.
constexpr std::size_t kMaxStatusLine = 1024;

// Writes the status line the response needs into `line`, "\r\n" included;
// returns its length, 0 when the script's own "Status:" header stands in
// for it. `rfc2616Headers` is the INI switch of that name: the script's own
// "HTTP/" line then goes out as it is.
std::size_t formatStatusLine(sapi_headers_struct* headers, bool rfc2616Headers, char (&line)[kMaxStatusLine]);

#endif // QUORVEL_STATUS_LINE_H
