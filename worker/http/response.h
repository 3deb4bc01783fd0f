#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Request;
struct ScriptMessages;

// What follows a response's head: bytes held in memory, or a range of an
// open file that goes to the socket straight from the file.
struct ResponseBody
{
    // Keeps the bytes or the open file alive until the answer is out.
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    // A file's descriptor, or -1 when the body is `bytes`.
    int fileFd = -1;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;

    bool InFile() const { return fileFd >= 0; }
    std::uint64_t Length() const { return InFile() ? fileLength : bytes.size(); }
};

// One answer, as data until it is written.
struct Response
{
    int status = 200;
    // "HTTP/1.1 200 OK"; a script may give its own.
    std::string statusLine;
    // "name: value", without line ends, in the order they are sent.
    std::vector<std::string> headerLines;
    // True when the connection closes after this answer.
    bool close = false;
    // The body is a file's or a script's content, which the log shows as
    // such, rather than the text of a status answer.
    bool carriesContent = false;
    // An answer to HEAD: the head describes the body, which is not sent.
    bool headOnly = false;
    ResponseBody body;
    // What the engine said while the answer's script ran, for the log only;
    // null when no script ran or it said nothing.
    std::shared_ptr<const ScriptMessages> scriptMessages;
};

// Bytes in memory as a body, owned by it.
ResponseBody BytesBody(std::string bytes);
// Part of bytes that `owner` keeps alive.
ResponseBody SharedBytesBody(std::shared_ptr<const std::string> owner, std::string_view bytes);

// A status answer: "HTTP/1.1 <code> <reason>", the server's lines, and the
// reason (the message as a status line may carry it) as a plain-text body.
Response StatusResponse(long code, std::string_view message);
// The same, after which the connection closes whatever the request asked:
// the stream can no longer be trusted to frame a next request.
Response RefusalResponse(long code, std::string_view message);

// The head as sent: the status line, the header lines, the empty line, each
// ending in "\r\n".
std::string WriteHead(const Response& response);

// The one rule for whether the connection stays open after `response`, which
// answers `request`; says so in the head where the protocol needs it.
// It closes when the response says so already (a refusal; a script's own
// "connection: close" line), when the request does not keep its connection,
// or when `connectionEnding` (a body left unread, the connection's last
// request, the service stopping). HTTP/1.1 keeps connections unless told
// otherwise; HTTP/1.0 must hear "keep-alive".
void SettleConnection(Response& response, const Request& request, bool connectionEnding);
