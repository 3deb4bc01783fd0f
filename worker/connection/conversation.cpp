#include "connection/conversation.h"

#include <new>
#include <optional>

#include "connection/connection.h"
#include "connection/plain_transport.h"
#include "connection/service_run.h"
#include "http/request.h"
#include "http/response.h"
#include "log/exchange_log.h"
#include "serve/file_response.h"
#include "serve/route.h"
#include "serve/script_answer.h"
#include "serve/settings.h"

namespace
{
// Every answer goes out here: fitted to the request, logged, sent.
void Answer(Connection& connection, const Request& request, Response response,
            const ExchangeLog& log)
{
    // An answer to HEAD has no body, whatever its status; nor has an answer
    // of a status that never carries one, whatever made it.
    response.headOnly = request.method == "HEAD" || StatusForbidsBody(response.status);
    SettleConnection(response, request, connection.EndsAfter(request));
    const std::string head = WriteHead(response);
    log.PostResponse(response, head);
    if (!response.body.Streamed())
        return connection.Send(response, head);
    const std::shared_ptr<const ContentTap> tap = log.TapStream(response, head);
    connection.Send(response, head);
    log.PostStreamEnd(response, tap.get());
}

// The answer a routed request gets once its body, if any, is read; null
// when nobody is left to answer.
std::optional<Response> AnswerPlan(Connection& connection, const RoutePlan& plan,
                                   const Request& request, const ServingSettings& settings,
                                   const ServiceRun& run)
{
    switch (plan.kind)
    {
    case RoutePlan::File:
        return FileResponse(plan, request, settings.logLevel, *run.mediaTypes, *run.smallFiles);
    case RoutePlan::Script:
        return ScriptResponse(plan, request, settings, run.scripts, connection.Names(),
                              [&connection] { return connection.ClientGone(); });
    case RoutePlan::Refuse:
    case RoutePlan::NotFound:
        break;
    }
    return StatusAnswer(plan);
}

void ServeRequest(Connection& connection, Request& request, std::optional<Response> refusal,
                  const ServingSettings& settings, const ServiceRun& run, const ExchangeLog& log)
{
    // A request line that could not be read is not logged.
    if (!request.method.empty())
        log.PostRequest(request);
    if (refusal)
        return Answer(connection, request, std::move(*refusal), log);

    const RoutePlan plan = Route(request, settings);
    if (plan.kind == RoutePlan::Refuse)
        return Answer(connection, request, StatusAnswer(plan), log);
    if (TakesBody(request))
    {
        // A client waiting for "100 Continue" hears the final answer before
        // it sends a body for nothing.
        if (plan.kind == RoutePlan::NotFound && request.expectContinue)
            return Answer(connection, request, StatusAnswer(plan), log);
        refusal = connection.ReadBody(request);
        if (refusal)
            return Answer(connection, request, std::move(*refusal), log);
    }
    log.PostBody(request);
    std::optional<Response> answer = AnswerPlan(connection, plan, request, settings, run);
    if (!answer)
    {
        log.PostScriptNotRun();
        connection.Close();
        return;
    }
    Answer(connection, request, std::move(*answer), log);
}

} // namespace

ServedConnection::ServedConnection(NextConnection accepted)
    : connection(std::make_unique<PlainTransport>(accepted.socket), accepted.run->stop,
                 accepted.run->timeouts),
      settings(std::move(accepted.settings)), run(std::move(accepted.run))
{
}

Conversation Converse(ServedConnection& served)
{
    Connection& connection = served.connection;
    const ServingSettings& settings = *served.settings;
    const ServiceRun& run = *served.run;
    const ExchangeLog log(run.log, settings.logLevel);
    switch (connection.TakeOpening())
    {
    case Opening::Undecided:
        return Conversation::Waiting;
    case Opening::Tls:
        // TLS is not spoken on this transport: a TLS client would take any
        // plain answer for a broken record, so it gets the close alone.
        connection.Close();
        return Conversation::Closed;
    case Opening::Http2:
        // Nor is HTTP/2 with prior knowledge: its preface asks for a version
        // this server does not answer.
        Answer(connection, Request(), RefusalResponse(505, "HTTP Version Not Supported"), log);
        connection.Close();
        return Conversation::Closed;
    case Opening::Http1:
        break;
    }
    while (connection.IsOpen())
    {
        // Each request starts from a fresh value.
        Request request;
        try
        {
            std::optional<Response> refusal;
            switch (connection.NextRequest(request, refusal))
            {
            case Connection::Next::Wait:
                return Conversation::Waiting;
            case Connection::Next::Close:
                connection.Close();
                return Conversation::Closed;
            case Connection::Next::Request:
                break;
            }
            ServeRequest(connection, request, std::move(refusal), settings, run, log);
            continue;
        }
        catch (const std::bad_alloc&)
        {
        }
        // Out of memory part-way: answer if possible, close in any case.
        try
        {
            Answer(connection, request, RefusalResponse(500, "Server Error"), log);
        }
        catch (const std::bad_alloc&)
        {
        }
        connection.Close();
    }
    return Conversation::Closed;
}
