#pragma once

#include <optional>
#include <string>
#include <string_view>

// Header lines ("Name: value") picked by name, on bytes only.

// True when `line` is a header line of `lowerCaseName`: the text before its
// colon, blanks after the name allowed, equals it in any letter case.
bool IsHeaderLineOf(std::string_view line, std::string_view lowerCaseName);

// The value of `line`, without the blanks at its ends, when it is a header
// line of `lowerCaseName` (as IsHeaderLineOf says); nothing otherwise. Only
// spaces and tabs surround a value: any other byte (a vertical tab, a form
// feed) is part of it, so that no two readers of a line disagree on it.
std::optional<std::string_view> HeaderLineValue(std::string_view line,
                                                std::string_view lowerCaseName);

// `block` (lines each ending in "\r\n") without the lines of `lowerCaseName`.
std::string HeaderBlockWithout(std::string_view block, std::string_view lowerCaseName);

// `block` as it reads once a chunked body of `length` bytes is decoded: a
// plain body of that length, without the lines of its transfer coding.
std::string HeaderBlockOfDecodedBody(std::string_view block, std::size_t length);
