#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Turning a script's output (header lines, a blank line, the body) into an
// HTTP response head, on bytes only.

// Server token of script answers.
extern const char* const kScriptServerToken;

// Splits `output` into the script's header text and its body. The end of the
// header text is the first of "\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r" that
// occurs in the text before the first NUL byte, at its first occurrence; the
// separator belongs to neither part. Output that starts with a line end has
// no header lines at all: the body follows that line end. False when no
// separator is found.
bool SplitScriptOutput(std::string_view output, std::string_view& headerText,
                       std::string_view& body);

// The response head for `headerText` and a body of `bodyLength` bytes: the
// status line, the script's header lines, then the server's own lines and
// the content length, each line ending in "\r\n", then the blank line.
// The status line is the header text's first line when that begins with
// "HTTP/"; otherwise it is made from the first "Status:" header line (which
// is then left out), or "HTTP/1.1 200 OK" when there is none.
std::string ScriptResponseHead(std::string_view headerText, std::uint64_t bodyLength);
