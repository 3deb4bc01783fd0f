// The route a request takes, from the request, the settings and the files
// there are: a refusal, a 404, a file or a script, with or without the
// front controller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "front_controller_site.h"
#include "http/request.h"
#include "serve/allowed_hosts.h"
#include "serve/route.h"
#include "serve/settings.h"
#include "worker_fixture.h"

namespace
{
struct PlanCase
{
    const char* name;
    std::string head;
    RoutePlan::Kind kind;
    std::string name_; // what names the file; for a 404, the message
    std::string pathInfo = "";
};

// For each case, the head is parsed (a false result means it parsed), routed with the given
// settings, and compared. File and Script plans must name a file at docRoot plus name_, carry the
// expected path info, and have stat data of a regular file. All other plans are checked only by
// their message.
void ExpectPlans(const std::vector<PlanCase>& cases, const std::string& docRoot,
                 const ServingSettings& settings)
{
    for (const PlanCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request));
        const RoutePlan plan = Route(request, settings);
        EXPECT_EQ(plan.kind, c.kind);
        if (c.kind == RoutePlan::File || c.kind == RoutePlan::Script)
        {
            EXPECT_EQ(plan.name, c.name_);
            EXPECT_EQ(plan.filePath, docRoot + c.name_);
            EXPECT_EQ(plan.pathInfo, c.pathInfo);
            EXPECT_TRUE(S_ISREG(plan.state.st_mode));
        }
        else
        {
            EXPECT_EQ(plan.message, c.name_);
        }
    }
}
} // namespace

TEST(Route, PlansFromRequestAndSettings)
{
    TempFolder root;
    root.Write("index.html", "i");
    root.Write("a b/page.txt", "p");
    root.Write("app/index.php", "<?php");
    root.Write("run.php", "<?php");
    root.Write("folder.php/index.php", "<?php");
    root.Write("Upper.PHP", "<?php");
    // The default document is index.php and the script extension is .php.
    const ServingSettings settings{root.Path(), "index.php", ".php", 0};
    // Percent escapes are decoded before lookup, and the query is cut off. A folder named like a
    // script is still a folder, so it only gets path info through its default document. The
    // extension matches regardless of case (Upper.PHP). A path that climbs above the root is
    // reported as not found.
    ExpectPlans(
        {
            {"file, escapes decoded", BareRequest("/a%20b/page.txt"), RoutePlan::File,
             "/a b/page.txt"},
            {"query is no part of the name", BareRequest("/a%20b/page.txt?x=/run.php", "HEAD"),
             RoutePlan::File, "/a b/page.txt"},
            {"folder gets the default document", BareRequest("/app/"), RoutePlan::Script,
             "/app/index.php"},
            {"path info after the extension", BareRequest("/run.php/x/y.php", "POST"),
             RoutePlan::Script, "/run.php", "/x/y.php"},
            {"default document missing", BareRequest("/"), RoutePlan::NotFound,
             "Not found: /index.php"},
            {"folder named like a script", BareRequest("/folder.php"), RoutePlan::NotFound,
             "Not found: /folder.php"},
            {"folder named like a script gets its default document", BareRequest("/folder.php/"),
             RoutePlan::Script, "/folder.php/index.php"},
            {"no path info after a folder", BareRequest("/folder.php/x"), RoutePlan::NotFound,
             "Not found: /folder.php/x"},
            {"script extension in capitals", BareRequest("/Upper.PHP/x"), RoutePlan::Script,
             "/Upper.PHP", "/x"},
            {"climbing out of the root", BareRequest("/../index.html"), RoutePlan::NotFound,
             "Not found: /../index.html"},
            {"method not served", BareRequest("/index.html", "PUT"), RoutePlan::Refuse,
             "Method Not Allowed"},
        },
        root.Path(), settings);
}

namespace
{
// Builds a complete GET head carrying the given Host value.
std::string RequestTo(const std::string& host, const std::string& target = "/index.html")
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}
} // namespace

// A request for a name this server was not told to answer to is refused
// before anything is looked up: a page elsewhere may point its own name at
// this machine. The loopback names always pass; others as the settings say.
TEST(Route, HostsAnsweredAndRefused)
{
    TempFolder root;
    root.Write("index.html", "i");
    ServingSettings settings{root.Path(), "index.php", ".php", 0};
    const RoutePlan::Kind kRefuse = RoutePlan::Refuse;
    const std::string kMisdirected = "Misdirected Request";
    const std::vector<PlanCase> loopbackNames = {
        {"localhost with its port", RequestTo("localhost:8080"), RoutePlan::File, "/index.html"},
        {"a name under localhost", RequestTo("app.localhost"), RoutePlan::File, "/index.html"},
        {"IPv4 loopback", RequestTo("127.0.0.1:8080"), RoutePlan::File, "/index.html"},
        {"IPv6 loopback", RequestTo("[::1]:8080"), RoutePlan::File, "/index.html"},
        {"HTTP/1.0 without a host", "GET /index.html HTTP/1.0\r\n\r\n", RoutePlan::File,
         "/index.html"},
        {"another site's name", RequestTo("evil.example"), kRefuse, kMisdirected},
        {"localhost as a prefix", RequestTo("localhost.evil.example"), kRefuse, kMisdirected},
        {"loopback address as a prefix", RequestTo("127.0.0.1.evil.example"), kRefuse,
         kMisdirected},
        {"a name not yet allowed", RequestTo("myapp.test"), kRefuse, kMisdirected},
        {"refused before the path is looked at", RequestTo("evil.example", "/.env"), kRefuse,
         kMisdirected},
    };
    ExpectPlans(loopbackNames, root.Path(), settings);

    // An allowed name matches regardless of case and port, but not its subdomains. The loopback
    // names still pass alongside it.
    settings.hosts =
        std::make_shared<const AllowedHosts>(false, std::vector<std::string>{"myapp.test"});
    ExpectPlans(
        {
            {"an allowed name", RequestTo("MyApp.Test:8080"), RoutePlan::File, "/index.html"},
            {"localhost still", RequestTo("localhost"), RoutePlan::File, "/index.html"},
            {"a name under the allowed one", RequestTo("a.myapp.test"), kRefuse, kMisdirected},
        },
        root.Path(), settings);

    Request request;
    ASSERT_FALSE(ParseRequestHead(RequestTo("evil.example"), request));
    // The refusal becomes a 421 answer whose body quotes the refused name and mentions the allowed
    // host names.
    const Response answer = StatusAnswer(Route(request, settings));
    EXPECT_EQ(answer.status, 421);
    const std::string text(answer.body.bytes);
    EXPECT_NE(text.find("\"evil.example\""), std::string::npos) << text;
    EXPECT_NE(text.find("allowed host names"), std::string::npos) << text;
}

// Files and folders whose names start with a dot hold settings, secrets and
// history: they name nothing, wherever they are on the path, except where
// sites publish what others look for.
TEST(Route, NamesStartingWithADotNameNothing)
{
    TempFolder root;
    for (const char* name :
         {".env", ".git/config", "app/.htaccess", ".user.ini", ".hidden/index.html",
          ".well-known/acme-challenge/t", "app/index.php", "a.b/c.txt"})
        root.Write(name, "x");
    // index.html is the default document here, so /.hidden/ would find a file if dot folders were
    // served.
    const ServingSettings settings{root.Path(), "index.html", ".php", 0};
    const RoutePlan::Kind kNotFound = RoutePlan::NotFound;
    // %2e is decoded before the dot check, so the message shows /.user.ini. .well-known passes,
    // and dots in the middle of names are not affected.
    const std::vector<PlanCase> cases = {
        {".env", BareRequest("/.env"), kNotFound, "Not found: /.env"},
        {"in a dot folder", BareRequest("/.git/config"), kNotFound, "Not found: /.git/config"},
        {"deeper down", BareRequest("/app/.htaccess"), kNotFound, "Not found: /app/.htaccess"},
        {"escaped dot", BareRequest("/%2euser.ini"), kNotFound, "Not found: /.user.ini"},
        {"a dot folder's default document", BareRequest("/.hidden/"), kNotFound,
         "Not found: /.hidden/"},
        {"a script in a dot folder", BareRequest("/.git/x.php"), kNotFound,
         "Not found: /.git/x.php"},
        {"well-known", BareRequest("/.well-known/acme-challenge/t"), RoutePlan::File,
         "/.well-known/acme-challenge/t"},
        {"dots inside names", BareRequest("/a.b/c.txt"), RoutePlan::File, "/a.b/c.txt"},
    };
    ExpectPlans(cases, root.Path(), settings);

    // Nor does the front controller run for them.
    ServingSettings front{root.Path(), "index.php", ".php", 0, true};
    ExpectPlans(
        {{"dot name below a front controller", BareRequest("/app/.git/config"), kNotFound,
          "Not found: /app/.git/config"},
         {"missing path below it", BareRequest("/app/x"), RoutePlan::Script, "/app/index.php"}},
        root.Path(), front);
}

namespace
{
// Site() and Bare() are the two folders the front-controller tests route over. SiteSettings turns
// the front controller on, with a default document that each test may change.
class FrontControllerRouteTest : public ::testing::Test, protected FrontControllerSite
{
protected:
    ServingSettings SiteSettings(const std::string& defaultDoc = "index.php") const
    {
        return ServingSettings{Site(), defaultDoc, ".php", 0, true};
    }
};
} // namespace

// What exists is served as it always was; a path that names nothing runs
// the nearest default document above it.
TEST_F(FrontControllerRouteTest, PathsThatNameNothingRunTheNearestDefaultDocument)
{
    const RoutePlan::Kind kScript = RoutePlan::Script;
    // Existing files, folders and scripts route as without a front controller. A folder with no
    // default document and a non-regular file such as /pipe stay not found. Only paths that name
    // nothing run the nearest default document above them: /blog/2026/12/hello-world/ runs
    // /blog/index.php. /blog/%2e%2e/shop/x decodes to /shop/x, which stays inside the root and so
    // runs /index.php. Paths that climb out are reported decoded.
    ExpectPlans(
        {
            {"existing file", BareRequest("/style.css"), RoutePlan::File, "/style.css"},
            {"folder with its default document", BareRequest("/blog/"), kScript, "/blog/index.php"},
            {"folder without one", BareRequest("/empty-dir/"), RoutePlan::NotFound,
             "Not found: /empty-dir/index.php"},
            {"folder without a trailing slash", BareRequest("/empty-dir"), RoutePlan::NotFound,
             "Not found: /empty-dir"},
            {"something that is no file", BareRequest("/pipe"), RoutePlan::NotFound,
             "Not found: /pipe"},
            {"path info to an existing script", BareRequest("/run.php/x/y?q=1"), kScript,
             "/run.php", "/x/y"},
            {"missing path", BareRequest("/api/items/3?page=2"), kScript, "/index.php"},
            {"missing path with a dot", BareRequest("/users/john.doe"), kScript, "/index.php"},
            {"missing path with a version", BareRequest("/v1.2/status"), kScript, "/index.php"},
            {"missing script", BareRequest("/missing.php"), kScript, "/index.php"},
            {"missing script with path info", BareRequest("/gone.php/x"), kScript, "/index.php"},
            {"below an existing file", BareRequest("/style.css/x"), kScript, "/index.php"},
            {"missing folder", BareRequest("/shop/"), kScript, "/index.php"},
            {"nested front controller", BareRequest("/blog/2026/12/hello-world/"), kScript,
             "/blog/index.php"},
            {"existing folder without one, below a front controller", BareRequest("/empty-dir/x"),
             kScript, "/index.php"},
            {"escaped dots that stay inside", BareRequest("/blog/%2e%2e/shop/x"), kScript,
             "/index.php"},
            {"escaped dots that climb", BareRequest("/%2e%2e/x"), RoutePlan::NotFound,
             "Not found: /../x"},
            {"escaped slash and dots that climb", BareRequest("/blog%2f..%2f..%2fx"),
             RoutePlan::NotFound, "Not found: /blog/../../x"},
        },
        Site(), SiteSettings());

    // With the front controller off, a missing path is a plain 404.
    ServingSettings off = SiteSettings();
    off.frontController = false;
    ExpectPlans({{"switched off", BareRequest("/api/items/3"), RoutePlan::NotFound,
                  "Not found: /api/items/3"}},
                Site(), off);

    // No folder from the Bare root down to /docs has index.php, so even with the front controller
    // on, nothing runs.
    ExpectPlans({{"no default document on the way", BareRequest("/docs/x"), RoutePlan::NotFound,
                  "Not found: /docs/x"}},
                Bare(), ServingSettings{Bare(), "index.php", ".php", 0, true});
}

// Scripts take every method, a file only GET, HEAD and POST; a front
// controller that is no script is a file like any other.
TEST_F(FrontControllerRouteTest, MethodsFollowWhatAnswers)
{
    const RoutePlan::Kind kRefuse = RoutePlan::Refuse;
    // Method names are case-sensitive: "get" to a file is refused, while scripts accept any
    // method, lower case included. The folder lookup fails before any method check, so PUT to a
    // folder with no default document gives not found rather than a refusal.
    ExpectPlans(
        {
            {"PUT to a file", BareRequest("/style.css", "PUT"), kRefuse, "Method Not Allowed"},
            {"lower-case get to a file", BareRequest("/style.css", "get"), kRefuse,
             "Method Not Allowed"},
            {"DELETE to a script", BareRequest("/run.php/7", "DELETE"), RoutePlan::Script,
             "/run.php", "/7"},
            {"OPTIONS to a folder's script", BareRequest("/blog/", "OPTIONS"), RoutePlan::Script,
             "/blog/index.php"},
            {"PROPFIND through the front controller", BareRequest("/dav/x", "PROPFIND"),
             RoutePlan::Script, "/index.php"},
            {"lower-case method through the front controller", BareRequest("/x", "patch"),
             RoutePlan::Script, "/index.php"},
            {"PUT to a folder without a default document", BareRequest("/empty-dir/", "PUT"),
             RoutePlan::NotFound, "Not found: /empty-dir/index.php"},
        },
        Site(), SiteSettings());

    // Here the default document is style.css, so the front controller resolves to a plain file,
    // and file method rules apply: GET serves it and PUT is refused.
    ExpectPlans(
        {
            {"GET through a file front controller", BareRequest("/app/route"), RoutePlan::File,
             "/style.css"},
            {"PUT through a file front controller", BareRequest("/app/route", "PUT"), kRefuse,
             "Method Not Allowed"},
        },
        Site(), SiteSettings("style.css"));

    ServingSettings off = SiteSettings();
    off.frontController = false;
    // With the front controller off, PUT to a missing path is not found, not refused.
    ExpectPlans(
        {{"PUT to a missing path", BareRequest("/x", "PUT"), RoutePlan::NotFound, "Not found: /x"}},
        Site(), off);
}

TEST(Route, BodiesTakenByMethodAndFraming)
{
    struct BodyCase
    {
        const char* method;
        const char* headers;
        bool takes;
    };
    // GET and HEAD never take a body, whatever framing they carry. POST always takes one. Other
    // methods, "get" among them as an unknown method, take one only when Content-Length or chunked
    // framing is present.
    const BodyCase cases[] = {
        {"GET", "Content-Length: 3\r\n", false},
        {"HEAD", "Transfer-Encoding: chunked\r\n", false},
        {"POST", "", true}, // refused for its missing length
        {"POST", "Content-Length: 3\r\n", true},
        {"PUT", "", false},
        {"PUT", "Content-Length: 0\r\n", true},
        {"PATCH", "Content-Length: 3\r\n", true},
        {"DELETE", "Transfer-Encoding: chunked\r\n", true},
        {"OPTIONS", "", false},
        {"get", "Content-Length: 3\r\n", true},
    };
    for (const BodyCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.method << " with " << c.headers);
        Request request;
        // Each head has a Host header so it parses; only the method and the framing headers vary.
        ASSERT_FALSE(ParseRequestHead(
            std::string(c.method) + " /x HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n", request));
        EXPECT_EQ(TakesBody(request), c.takes);
    }
}
