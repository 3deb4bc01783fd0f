#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
// own Content-Length, then the server's own lines and the content length
// (none for a status that has no body).
// The status line is the header text's first line when that begins with
// "HTTP/"; otherwise it is made from the first "Status:" header line (which
// is then left out), or "HTTP/1.1 200 OK" when there is none.
Response ScriptHeadResponse(std::string_view headerText, std::uint64_t bodyLength);

// The same for a body that follows as the script writes it: the length is
// the script's own Content-Length when it gave one in digits, which the body
// is then held to (body.announcedLength); otherwise there is none.
Response ScriptStreamHeadResponse(std::string_view headerText);

// The answer to a script run: its output as a response, or the status
// answer of a run that failed or gave no header lines; with what the engine
// said during the run, for the log. A status that has no body gets none.
Response ScriptOutputResponse(ScriptRun run, std::string output,
                              ScriptMessages messages = ScriptMessages());

// Runs the script of a Script plan in a process of `scripts` and
// answers with its output: a script that ends before it hands output on gets
// its whole output as one answer with its length; one that hands output on
// (a flush, or more than the pool holds back) a streamed answer, its head
// from the first piece. Null when `clientGone` says the client left before
// the script could start: it is not run.
std::optional<Response> ScriptResponse(const RoutePlan& plan, const Request& request,
                                       const ServingSettings& settings,
                                       const std::shared_ptr<ScriptPool>& scripts,
                                       const ConnectionNames& names,
                                       const std::function<bool()>& clientGone);
