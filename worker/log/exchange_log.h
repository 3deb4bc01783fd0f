#pragma once

#include <memory>
#include <string>
#include <string_view>

class RequestLog;
struct Request;
struct Response;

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
    void PostResponse(const Response& response, std::string_view head) const;
    // What the engine logged while no request ran, not yet shown.
    void PostEngineMessages() const;

private:
    // The "[stamp] " prefix of an entry; "" when nothing is logged.
    std::string Stamp() const;
    // Hands one whole group to the window; empty groups are dropped.
    void Post(std::string group) const;

    std::shared_ptr<RequestLog> m_log;
    int m_level;
};
