#include "serve/route.h"

#include <optional>

#include <sys/stat.h>

#include "http/request.h"
#include "http/request_host.h"
#include "http/request_paths.h"
#include "serve/file_reader.h"
#include "serve/front_controller.h"
#include "serve/settings.h"

namespace
{
const char* const kNotFoundPrefix = "Not found: ";

// The methods a static file answers; scripts take any method.
bool FileMethod(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "POST";
}

RoutePlan NotFoundPlan(const std::string& name)
{
    RoutePlan plan;
    plan.kind = RoutePlan::NotFound;
    plan.status = 404;
    plan.message = kNotFoundPrefix + name;
    return plan;
}

// The refusal of a request sent to `host`, a name this server was not told
// to answer to.
RoutePlan MisdirectedPlan(std::string_view host, bool otherComputers)
{
    RoutePlan plan;
    plan.status = 421;
    plan.message = "Misdirected Request";
    plan.explanation = "This server does not answer requests sent to the host name \"" +
                       std::string(host) + "\". It answers requests for localhost" +
                       (otherComputers ? ", this computer's own names and addresses" : "") +
                       " and the host names allowed in its settings. To use this name, add it to "
                       "the allowed host names (in the window, or with --allow-host NAME when "
                       "serving from a terminal).\n";
    return plan;
}

RoutePlan::Kind KindOf(const std::string& name, const ServingSettings& settings)
{
    return EndsWithPhpExt(name, settings.phpExt) ? RoutePlan::Script : RoutePlan::File;
}

// The file the request's path names, as it stands: a folder gets its
// default document, path info after the extension is cut off. `namesNothing`
// is set when the path was looked at as sent and nothing is there, so the
// front controller needs no second look.
RoutePlan NamedFile(const Request& request, const ServingSettings& settings, bool& namesNothing)
{
    RoutePlan plan;
    plan.name = request.path;
    if (!plan.name.empty() && plan.name.back() == '/')
        plan.name += settings.defaultDoc;
    plan.pathInfo = CutPathInfo(plan.name, settings.phpExt, [&](const std::string& path) {
        struct stat state;
        return InsideDocRoot(path) && FileReader::StatRegularFile(settings.docRoot + path, state);
    });

    namesNothing = false;
    // A default document may have a name of its own that starts with a dot.
    bool found = InsideDocRoot(plan.name) && !NamesHiddenFile(plan.name);
    if (found)
    {
        plan.filePath = settings.docRoot + plan.name;
        const bool exists = stat(plan.filePath.c_str(), &plan.state) == 0;
        namesNothing = !exists && plan.name == request.path;
        found = exists && S_ISREG(plan.state.st_mode);
    }
    if (!found)
        return NotFoundPlan(plan.name);
    plan.kind = KindOf(plan.name, settings);
    return plan;
}

// True when the path names something under the root that is there, though
// it may be no file that can be served (a folder, a pipe): such a path is
// answered as it always was, never by the front controller.
bool NamesAnything(const std::string& path, const ServingSettings& settings)
{
    struct stat state;
    return stat((settings.docRoot + path).c_str(), &state) == 0;
}

// The front controller's plan for a path that names nothing; none when the
// path climbs out of the root, names something after all, or no folder on
// the way has one.
std::optional<RoutePlan> FrontControllerPlan(const Request& request,
                                             const ServingSettings& settings,
                                             bool namesNothing)
{
    if (!InsideDocRoot(request.path))
        return std::nullopt;
    if (!namesNothing && NamesAnything(request.path, settings))
        return std::nullopt;
    std::optional<FrontController> found =
        FindFrontController(settings.docRoot, request.path, settings.defaultDoc);
    if (!found || NamesHiddenFile(found->urlPath))
        return std::nullopt;
    RoutePlan plan;
    plan.kind = KindOf(found->urlPath, settings);
    plan.name = std::move(found->urlPath);
    plan.filePath = std::move(found->filePath);
    plan.state = found->state;
    return plan;
}
} // namespace

bool TakesBody(const Request& request)
{
    // A POST must say its length (400 otherwise); GET and HEAD never hand a
    // body on; any other method brings whatever body it announces.
    if (request.method == "POST")
        return true;
    if (request.method == "GET" || request.method == "HEAD")
        return false;
    return request.framing.kind != BodyFraming::None;
}

RoutePlan Route(const Request& request, const ServingSettings& settings)
{
    // HTTP/1.0 may leave its host out: then there is none to refuse.
    if (const std::optional<std::string_view> host = request.Headers().Find("host"))
    {
        static const AllowedHosts kLoopbackOnly;
        const AllowedHosts& allowed = settings.hosts ? *settings.hosts : kLoopbackOnly;
        const std::optional<std::string_view> name = HostOfHeader(*host);
        if (!name || !allowed.Allows(*name))
            return MisdirectedPlan(*host,
                                   settings.hosts != nullptr && settings.hosts->OtherComputers());
    }
    if (NamesHiddenFile(request.path))
        return NotFoundPlan(request.path);
    bool namesNothing = false;
    RoutePlan plan = NamedFile(request, settings, namesNothing);
    if (plan.kind == RoutePlan::NotFound && settings.frontController)
    {
        if (std::optional<RoutePlan> controller = FrontControllerPlan(request, settings, namesNothing))
            plan = std::move(*controller);
    }
    if (plan.kind == RoutePlan::File && !FileMethod(request.method))
    {
        RoutePlan refusal;
        refusal.status = 405;
        refusal.message = "Method Not Allowed";
        return refusal;
    }
    return plan;
}

Response StatusAnswer(const RoutePlan& plan)
{
    return plan.explanation.empty() ? StatusResponse(plan.status, plan.message)
                                    : StatusResponse(plan.status, plan.message, plan.explanation);
}
