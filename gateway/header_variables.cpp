/*
 * Turns a block of request header lines into ServerVariable records. Each line is cut at CR or LF
 * and split at its first colon. The name is checked, then rewritten as an HTTP_ name, and the
 * value is trimmed. A later line whose name maps to a record already made is appended to that
 * record instead of making a new one.
 */
#include "header_variables.h"

#include "text/ascii_text.h"

namespace {

constexpr std::string_view kLineEnds = "\r\n";
constexpr std::string_view kVariablePrefix = "HTTP_";
constexpr std::string_view kCookieName = "HTTP_COOKIE";
constexpr std::string_view kJoin = ", ";
constexpr std::string_view kCookieJoin = "; ";

// Headers whose values reach the script through variables of their own.
const char* const kOwnVariableHeaders[] = {"Content-Length", "Content-Type"};

bool isNameCharacter(char c)
{
    // ASCII letters, digits and "-" only; "_" is refused, so no header can produce an underscore
    // that did not come from "-".
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isPassedName(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!isNameCharacter(c)) {
            return false;
        }
    }
    for (const char* own : kOwnVariableHeaders) {
        if (EqualsIgnoringCase(name, own)) {
            return false;
        }
    }
    return true;
}

std::string variableName(std::string_view headerName)
{
    std::string name(kVariablePrefix);
    for (const char c : headerName) {
        // For example "x-forwarded-for" becomes "HTTP_X_FORWARDED_FOR". Because case is folded
        // here, the exact comparison below merges names differing only in case.
        name += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
}

} // namespace

std::vector<ServerVariable> variablesFromHeaderLines(std::string_view lines)
{
    std::vector<ServerVariable> variables;
    std::size_t pos = 0;
    while (pos < lines.size()) {
        std::size_t end = lines.find_first_of(kLineEnds, pos);
        if (end == std::string_view::npos) {
            end = lines.size();
        }
        const std::string_view line = lines.substr(pos, end - pos);
        // Only one character is skipped, so a CRLF pair leaves an empty line between CR and LF; it
        // has no colon and is dropped.
        pos = end + 1;

        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isPassedName(line.substr(0, colon))) {
            continue;
        }
        std::string name = variableName(line.substr(0, colon));
        const std::string_view value = TrimBlanks(line.substr(colon + 1));

        ServerVariable* earlier = nullptr;
        for (ServerVariable& variable : variables) {
            if (variable.name == name) {
                earlier = &variable;
                break;
            }
        }
        if (earlier == nullptr) {
            variables.push_back({std::move(name), std::string(value)});
        } else {
            // Two Cookie lines "a=1" and "b=2" give "a=1; b=2"; two Accept lines "x" and "y" give
            // "x, y".
            earlier->value += earlier->name == kCookieName ? kCookieJoin : kJoin;
            earlier->value += value;
        }
    }
    return variables;
}
