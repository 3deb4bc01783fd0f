// Request header lines turned into the HTTP_ variables a script sees. Plain
// text work with no engine in it, so tests can call it with bytes.
#ifndef QUORVEL_HEADER_VARIABLES_H
#define QUORVEL_HEADER_VARIABLES_H

#include <string>
#include <string_view>
#include <vector>

// A server variable as a script sees it in $_SERVER. From a header: the
// name is "HTTP_" and the header's name, upper case, "-" made "_"; the value
// holds the values of every line of that header, joined.
struct ServerVariable {
    std::string name;
    std::string value;
};

// One variable per header name, in the order the names first appear. Lines
// end at CR or LF; a value loses its leading and trailing blanks and tabs.
// Lines of one header (names compared without regard to case) are joined
// with ", ", cookies with "; ". Skipped: lines without ":", names that are
// empty or hold anything but letters, digits and "-" (so "X-A_B" cannot pose
// as "X-A-B"), and Content-Length and Content-Type, which have variables of
// their own.
std::vector<ServerVariable> variablesFromHeaderLines(std::string_view lines);

#endif // QUORVEL_HEADER_VARIABLES_H
