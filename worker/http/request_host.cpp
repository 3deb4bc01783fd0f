/*
 * Checks a "host" header value and returns the host part without any port. A value that starts
 * with "[" must close its bracket and hold only hex digits, colons and dots inside it. Any other
 * value must be made of name bytes up to its first colon. The returned view points into the
 * caller's value.
 */
#include "http/request_host.h"

#include <algorithm>

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsDigit);
}

// A name's bytes: letters, digits, "-._~", "%" escapes and the sub-delims
// "!$&'()*+,;=". The rest (blanks, "/", "@", ":", controls, bytes above
// 0x7f) would make the name mean something else to someone.
bool IsNameChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c))
        return true;
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool IsAddressChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}
} // namespace

std::optional<std::string_view> HostOfHeader(std::string_view value)
{
    std::string_view host;
    std::string_view rest;
    if (!value.empty() && value.front() == '[')
    {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:8080", close is 4, the host is "::1" and rest is ":8080".
        host = value.substr(1, close - 1);
        rest = value.substr(close + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsAddressChar))
            return std::nullopt;
    }
    else
    {
        // Without a colon, min turns npos into the size, so host is the whole value and rest is
        // empty.
        const std::size_t colon = std::min(value.find(':'), value.size());
        host = value.substr(0, colon);
        rest = value.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar))
            return std::nullopt;
    }
    // After the host there must be nothing, or a colon and digits; an empty run after the colon
    // counts as all digits.
    if (!rest.empty() && (rest.front() != ':' || !IsAllDigits(rest.substr(1))))
        return std::nullopt;
    return host;
}
