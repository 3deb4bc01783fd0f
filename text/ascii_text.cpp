/*
 * Lowers case, compares and trims protocol text byte by byte, using only fixed A-to-Z arithmetic
 * so that no result depends on the locale. Each string helper builds on the single-character
 * LowerCaseAscii.
 */
#include "text/ascii_text.h"

char LowerCaseAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCaseAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = LowerCaseAscii(c);
    return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // Folding never changes a string's length, so strings of different sizes can never match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerCaseAscii(a[i]) != LowerCaseAscii(b[i]))
            return false;
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}
