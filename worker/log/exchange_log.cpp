/*
 * Turns one connection's request, response and script events into log groups at the level fixed at
 * construction, and posts each group through the shared RequestLog. A streamed answer takes three
 * calls: TapStream must wrap its body source before any piece is read, PostResponse logs its head,
 * and PostStreamEnd, after the body, logs the kept text between the script's messages and its
 * failure. Any other answer is logged whole by PostResponse.
 */
#include "log/exchange_log.h"

#include <ctime>

#include "http/request.h"
#include "http/response.h"
#include "log/content_tap.h"
#include "log/log_entries.h"
#include "log/log_level.h"
#include "log/request_log.h"
#include "log/script_entries.h"
#include "php/script_messages.h"

ExchangeLog::ExchangeLog(std::shared_ptr<RequestLog> log, int level)
    : m_log(std::move(log)), m_level(level)
{
}

void ExchangeLog::PostRequest(const Request& request) const
{
    Post(RequestEntry(m_level, Stamp(), request.method, request.target, request.protocol,
                      request.headerBlock));
}

void ExchangeLog::PostBody(const Request& request) const
{
    Post(BodyEntry(m_level, request.body));
}

void ExchangeLog::PostResponse(const Response& response, std::string_view head) const
{
    // Returning early avoids copying the head and body into entries the level would leave empty.
    if (m_level <= LogNone)
        return;
    const std::string stamp = Stamp();
    const ResponseBody& body = response.body;
    std::string entry;
    if (body.Streamed())
    {
        // The streamed body has not passed yet; when its content is logged, only the head goes now
        // and PostStreamEnd adds the text.
        entry = StreamedHeadEntry(m_level, stamp, head, ContentLogged(m_level, head));
    }
    else if (response.carriesContent)
    {
        // Content is shown only when it is held in memory, not in a file, and the head names a
        // text/ type.
        entry = ResponseEntry(m_level, stamp, head, body.bytes,
                              !body.InFile() && PassesTextTest(head));
    }
    else
    {
        // Answers without file or script content are logged as sent: the head, then the body
        // unless headOnly is set.
        std::string answer(head);
        if (!response.headOnly)
            answer.append(body.bytes);
        entry = AnswerEntry(m_level, stamp, answer);
    }
    if (!response.scriptMessages)
        return Post(std::move(entry));
    // One group, so that a script's messages never part from its answer.
    const ScriptMessages& messages = *response.scriptMessages;
    Post(ScriptMessageEntries(m_level, stamp, messages) + entry
         + ScriptFailureEntry(m_level, stamp, messages));
}

std::shared_ptr<const ContentTap> ExchangeLog::TapStream(Response& response,
                                                         std::string_view head) const
{
    // No tap when the body is already in hand or its content would not be shown; null is returned
    // then.
    if (!response.body.Streamed() || !ContentLogged(m_level, head))
        return nullptr;
    // The tap takes over the original source and stands in its place, so every piece sent passes
    // through it.
    auto tap = std::make_shared<ContentTap>(std::move(response.body.source));
    response.body.source = tap;
    return tap;
}

void ExchangeLog::PostStreamEnd(const Response& response, const ContentTap* tap) const
{
    if (m_level <= LogNone)
        return;
    const std::string stamp = Stamp();
    std::string group;
    if (response.scriptMessages)
        group += ScriptMessageEntries(m_level, stamp, *response.scriptMessages);
    if (tap)
        group += tap->Entry(stamp);
    if (response.scriptMessages)
        group += ScriptFailureEntry(m_level, stamp, *response.scriptMessages);
    Post(std::move(group));
}

void ExchangeLog::PostScriptNotRun() const
{
    Post(ScriptNotRunEntry(m_level, Stamp()));
}

void ExchangeLog::PostScriptProcesses(std::string_view text) const
{
    Post(ScriptProcessesEntry(m_level, Stamp(), text));
}

void ExchangeLog::PostEngineMessages(const ScriptMessages& messages) const
{
    if (m_level <= LogNone)
        return;
    Post(EngineMessageEntries(m_level, Stamp(), messages));
}

std::string ExchangeLog::Stamp() const
{
    // Formatting the local time reads the time zone each time: not worth it
    // for entries nobody will see.
    return m_level > LogNone ? TimestampPrefix(std::time(nullptr)) : std::string();
}

void ExchangeLog::Post(std::string group) const
{
    if (m_log && !group.empty())
        m_log->Post(std::move(group));
}
