#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.h"
#include "php/run_script.h"

struct Request;
struct RoutePlan;
struct ServingSettings;
struct ConnectionNames;

// Turning a script's output (header lines, a blank line, the body) into a
// response, on bytes only; and the script answer that runs it.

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

// The response for `headerText` and a body of `bodyLength` bytes (the body
// itself not attached): the status line, the script's header lines but its
// own Content-Length, then the server's own lines and the content length.
// The status line is the header text's first line when that begins with
// "HTTP/"; otherwise it is made from the first "Status:" header line (which
// is then left out), or "HTTP/1.1 200 OK" when there is none.
Response ScriptHeadResponse(std::string_view headerText, std::uint64_t bodyLength);

// The answer to a script run: its output as a response, or the status
// answer of a run that failed or gave no header lines; with what the engine
// said during the run, for the log.
Response ScriptOutputResponse(ScriptRun run, std::string output,
                              ScriptMessages messages = ScriptMessages());

// Runs the script of a Script plan and answers with its output.
Response ScriptResponse(const RoutePlan& plan, const Request& request,
                        const ServingSettings& settings, const ConnectionNames& names);
