#include "connection/conversation.h"

#include <new>
#include <optional>

#include "connection/connection.h"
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

void ServeRequest(Connection& connection, Request& request, const ServingSettings& settings,
                  const ServiceRun& run, const ExchangeLog& log)
{
    std::optional<Response> refusal;
    if (!connection.ReadRequest(request, refusal))
    {
        connection.Close();
        return;
    }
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

void Converse(const NextConnection& accepted)
{
    const ServingSettings& settings = *accepted.settings;
    const ServiceRun& run = *accepted.run;
    Connection connection(accepted.socket, run.stop, run.timeouts);
    const ExchangeLog log(run.log, settings.logLevel);
    while (connection.IsOpen())
    {
        // Each request starts from a fresh value.
        Request request;
        try
        {
            ServeRequest(connection, request, settings, run, log);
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
}
