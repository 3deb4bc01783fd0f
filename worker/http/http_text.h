#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The fixed texts of the server's answers.

// Server token of static and status answers.
extern const char* const kServerToken;

// The message of every 400 answer, wherever the request fails.
extern const char* const kBadRequest;

// The message as a status line may carry it: control characters (but the
// tab) written as %XX, so that a request path with a line break in it cannot
// start a header line of the client's choosing.
std::string ReasonPhrase(std::string_view message);

// "HTTP/1.1 <code> <reason phrase of message>"
std::string StatusLine(long code, std::string_view message);

// The interim answer to "expect: 100-continue".
extern const char* const kContinueResponse;
