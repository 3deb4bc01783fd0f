#pragma once

#include <string>
#include <string_view>

// The value of one hexadecimal digit in either letter case; -1 for any other
// character.
inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends `byte` written as `prefix` and two upper-case hexadecimal digits.
inline void AppendEscapedByte(std::string& into, unsigned char byte, std::string_view prefix)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    into.append(prefix);
    into += kHexDigits[byte >> 4];
    into += kHexDigits[byte & 0x0F];
}

// `text` with each byte that `escaped` picks written as `prefix` and two
// upper-case hexadecimal digits.
template <class Picks>
std::string WithBytesEscaped(std::string_view text, Picks escaped, std::string_view prefix)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte))
            AppendEscapedByte(result, byte, prefix);
        else
            result += c;
    }
    return result;
}
