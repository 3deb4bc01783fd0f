#pragma once

#include <memory>
#include <string>
#include <string_view>

class ContentTap;
class RequestLog;
struct Request;
struct Response;
struct ScriptMessages;

// The entries one connection posts to the window's log, at the level the
// connection was accepted with. Each entry goes as one group.
class ExchangeLog
{
public:
    ExchangeLog(std::shared_ptr<RequestLog> log, int level);

    int Level() const { return m_level; }
    // The request line, and at LogFull the header lines.
    void PostRequest(const Request& request) const;
    // At LogFull, the request's body (empty when none was read).
    void PostBody(const Request& request) const;
    // The answer whose head is `head`: a file's or a script's content shown
    // when it is text held in memory; any other answer as sent. A script's
    // messages come before it and why it failed after it, in the same group.
    // Of a streamed answer, the head when it is sent (PostStreamEnd follows).
    void PostResponse(const Response& response, std::string_view head) const;
    // Before a streamed answer whose head is `head` goes out: when its
    // content is logged, the body's source is wrapped in a tap that keeps
    // its text as it passes. The tap, or null.
    std::shared_ptr<const ContentTap> TapStream(Response& response, std::string_view head) const;
    // After a streamed answer: its script's messages, its content as `tap`
    // kept it (null when not logged), why the script failed, in one group.
    void PostStreamEnd(const Response& response, const ContentTap* tap) const;
    // A request whose client left before its script started: not run.
    void PostScriptNotRun() const;
    // A note on the script processes themselves.
    void PostScriptProcesses(std::string_view text) const;
    // What the engine logged while no request ran.
    void PostEngineMessages(const ScriptMessages& messages) const;

private:
    // The "[stamp] " prefix of an entry; "" when nothing is logged.
    std::string Stamp() const;
    // Hands one whole group to the window; empty groups are dropped.
    void Post(std::string group) const;

    std::shared_ptr<RequestLog> m_log;
    int m_level;
};
