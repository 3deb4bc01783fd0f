#pragma once

#include <string>
#include <string_view>

// The protocol's text rules, on bytes and whatever the locale: letter case
// concerns A to Z and a to z only, every other byte (UTF-8 and Latin-1
// letters among them) stays itself. tolower and strcasecmp follow the
// locale, which a script may change, so protocol text never goes through
// them.

// `c` with A to Z made a to z.
char LowerCaseAscii(char c);
std::string LowerCaseAscii(std::string_view text);

// True when `a` and `b` differ at most in the letter case of A to Z.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// True when `text` begins with `prefix` in any letter case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// A space or a tab: the white space inside a header line.
bool IsBlank(char c);
// `text` without the blanks at its ends.
std::string_view TrimBlanks(std::string_view text);
