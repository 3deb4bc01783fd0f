#pragma once

#include <string>
#include <string_view>

// Header lines ("Name: value") picked by name, on bytes only.

// True when `line` is a header line of `lowerCaseName`: the text before its
// colon, blanks after the name allowed, equals it in any letter case.
bool IsHeaderLineOf(std::string_view line, std::string_view lowerCaseName);

// `block` (lines each ending in "\r\n") without the lines of `lowerCaseName`.
std::string HeaderBlockWithout(std::string_view block, std::string_view lowerCaseName);
