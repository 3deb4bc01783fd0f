#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Request;
struct ScriptMessages;

// The producer of a body that is made while it is sent, such as a script's
// output as the script writes it: its length is not known when the head
// goes out.
class BodySource
{
public:
    enum class Piece
    {
        More,  // `piece` holds the next bytes (it may be empty)
        End,   // the body is complete; `piece` is empty
        Broken // the producer failed: the body is cut short
    };

    virtual ~BodySource() = default;
    // Waits for the next piece and puts it into `piece`, replacing what it
    // held. Once End or Broken came, it is not called again.
    virtual Piece Next(std::string& piece) = 0;
};

// What follows a response's head: bytes held in memory, a range of an open
// file that goes to the socket straight from the file, or the pieces of a
// source.
struct ResponseBody
{
    // Keeps the bytes or the open file alive until the answer is out.
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    // A file's descriptor, or -1 when the body is not in a file.
    int fileFd = -1;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;
    // The producer of a streamed body; null for the other kinds.
    std::shared_ptr<BodySource> source;
    // A streamed body's length as its producer announced it ahead (a
    // script's own Content-Length); exactly that many bytes are sent.
    std::optional<std::uint64_t> announcedLength;

    bool InFile() const { return fileFd >= 0; }
    bool Streamed() const { return source != nullptr; }
    // Bytes and file ranges only: a streamed body's length is not known.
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
    // A streamed body goes out in chunks ("transfer-encoding: chunked").
    bool chunked = false;
    // The body is a file's or a script's content, which the log shows as
    // such, rather than the text of a status answer.
    bool carriesContent = false;
    // An answer to HEAD, or of a status that has no body: the head
    // describes the body, which is not sent.
    bool headOnly = false;
    ResponseBody body;
    // What the engine said while the answer's script ran, for the log only;
    // null when no script ran or it said nothing. A streamed answer's
    // messages are filled in by its source when the body has ended.
    std::shared_ptr<const ScriptMessages> scriptMessages;
};

// True for the statuses whose answers never carry a body (1xx, 204, 304),
// whatever produced one.
bool StatusForbidsBody(int status);

// Bytes in memory as a body, owned by it.
ResponseBody BytesBody(std::string bytes);
// Part of bytes that `owner` keeps alive.
ResponseBody SharedBytesBody(std::shared_ptr<const std::string> owner, std::string_view bytes);

// A status answer: "HTTP/1.1 <code> <reason>", the server's lines, and the
// reason (the message as a status line may carry it) as a plain-text body.
Response StatusResponse(long code, std::string_view message);
// The same with `text` as its body, where the reason alone says too little.
Response StatusResponse(long code, std::string_view message, std::string text);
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
// It also frames a streamed body of unknown length: in chunks for HTTP/1.1
// (announced in the head, also to HEAD), until the close for HTTP/1.0.
void SettleConnection(Response& response, const Request& request, bool connectionEnding);
