#include "serve/route.h"

#include "http/request.h"
#include "http/request_paths.h"
#include "serve/file_reader.h"
#include "serve/settings.h"

namespace
{
const char* const kNotFoundPrefix = "Not found: ";

bool MethodServed(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "POST";
}
} // namespace

bool TakesBody(const Request& request)
{
    return request.method == "POST";
}

RoutePlan Route(const Request& request, const ServingSettings& settings)
{
    RoutePlan plan;
    if (!MethodServed(request.method))
    {
        plan.status = 405;
        plan.message = "Method Not Allowed";
        return plan;
    }

    plan.name = request.path;
    if (!plan.name.empty() && plan.name.back() == '/')
        plan.name += settings.defaultDoc;
    plan.pathInfo = CutPathInfo(plan.name, settings.phpExt, [&](const std::string& path) {
        struct stat state;
        return InsideDocRoot(path) && FileReader::StatRegularFile(settings.docRoot + path, state);
    });

    bool found = InsideDocRoot(plan.name);
    if (found)
    {
        plan.filePath = settings.docRoot + plan.name;
        found = FileReader::StatRegularFile(plan.filePath, plan.state);
    }
    if (!found)
    {
        plan.kind = RoutePlan::NotFound;
        plan.status = 404;
        plan.message = kNotFoundPrefix + plan.name;
        return plan;
    }
    plan.kind = EndsWithPhpExt(plan.name, settings.phpExt) ? RoutePlan::Script : RoutePlan::File;
    return plan;
}
